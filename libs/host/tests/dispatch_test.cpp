#include "fixture.hpp"

#include "host/command_table.hpp"

#include <base/panic.hpp>

#include <gtest/gtest.h>

namespace host {
namespace {

using testing::TestApp;
using nlohmann::json;

Plugin echo_plugin() {
  Plugin plugin{.name = "echo"};
  plugin.commands
      .add("say", {"text"}, [](const Call&, std::string text) { return "echo: " + text; })
      .add("say_later", {"text"},
           [](const Call&, std::string text) -> Task<std::string> { co_return "later: " + text; })
      .add("window_label", {}, [](const Call& call) { return call.window_label(); })
      .add("fail", {}, [](const Call&) -> std::expected<int, std::string> { return std::unexpected("it failed"); })
      .add("throw_now", {}, [](const Call&) -> int { throw base::Panic("boom"); })
      .add("throw_later", {}, [](const Call&) -> Task<int> {
        throw std::runtime_error("late boom");
        co_return 0;
      });
  return plugin;
}

CommandTable app_commands() {
  CommandTable table;
  table.add("ping", {}, [](const Call&) { return std::string("pong"); });
  return table;
}

Builder echo_builder() {
  Builder builder;
  builder.plugin(echo_plugin()).invoke_handler(app_commands());
  return builder;
}

TEST(Dispatch, RoutesPluginAndAppCommandsAndRejectsUnknownOnes) {
  TestApp t(echo_builder());
  auto page = t.open_page("main");
  struct Case {
    std::string cmd;
    json args;
    json expected;  // {"value": ...} or {"error": ...}
  };
  const std::vector<Case> cases{
      {"plugin:echo|say", {{"text", "hi"}}, {{"value", "echo: hi"}}},
      {"plugin:echo|say_later", {{"text", "hi"}}, {{"value", "later: hi"}}},
      {"plugin:echo|window_label", json::object(), {{"value", "main"}}},
      {"ping", json::object(), {{"value", "pong"}}},
      {"plugin:echo|fail", json::object(), {{"error", "it failed"}}},
      {"plugin:echo|Say", json::object(), {{"error", "command plugin:echo|Say not found"}}},
      {"plugin:nope|say", json::object(), {{"error", "command plugin:nope|say not found"}}},
      {"plugin:echo", json::object(), {{"error", "command plugin:echo not found"}}},
      {"pong", json::object(), {{"error", "command pong not found"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) t.invoke(page, i + 1, cases[i].cmd, cases[i].args);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto answer = page->answer(i + 1);
    const bool resolved = cases[i].expected.contains("value");
    EXPECT_EQ(answer["type"], resolved ? "resolve" : "reject") << cases[i].cmd;
    EXPECT_EQ(answer[resolved ? "value" : "error"], cases[i].expected[resolved ? "value" : "error"]) << cases[i].cmd;
  }
}

TEST(Dispatch, ArgumentErrorsUseTheFrameAndStopAtTheFirstBadArgument) {
  Plugin plugin{.name = "args"};
  plugin.commands.add("take", {"expansion_px", "max_current_width", "show", "items"},
                      [](const Call&, std::uint32_t, std::optional<std::uint32_t> max, bool, std::vector<std::string>) {
                        return max.has_value();
                      });
  Builder builder;
  builder.plugin(std::move(plugin));
  TestApp t(std::move(builder));
  auto page = t.open_page("main");

  const json good{{"expansionPx", 10}, {"show", true}, {"items", json::array()}};
  auto with = [&](std::string key, json value) {
    auto args = good;
    args[key] = std::move(value);
    return args;
  };
  auto without = [&](std::string key) {
    auto args = good;
    args.erase(key);
    return args;
  };
  const std::string frame = "invalid args `";
  struct Case {
    json args;
    json expected;
  };
  const std::vector<Case> cases{
      {good, {{"value", false}}},
      {with("maxCurrentWidth", nullptr), {{"value", false}}},
      {with("maxCurrentWidth", 4294967295u), {{"value", true}}},
      {with("expansion_px", "ignored"), {{"value", false}}},
      {without("expansionPx"),
       {{"error", "invalid args `expansionPx` for command `take`: command take missing required key expansionPx"}}},
      {with("expansionPx", -1),
       {{"error", "invalid args `expansionPx` for command `take`: invalid value: integer `-1`, expected u32"}}},
      {with("expansionPx", 1.5),
       {{"error", "invalid args `expansionPx` for command `take`: invalid type: floating point `1.5`, expected u32"}}},
      {with("maxCurrentWidth", 4294967296u),
       {{"error",
         "invalid args `maxCurrentWidth` for command `take`: invalid value: integer `4294967296`, expected u32"}}},
      {with("show", nullptr),
       {{"error", "invalid args `show` for command `take`: invalid type: null, expected a boolean"}}},
      {with("items", json::array({"a", 2})),
       {{"error", "invalid args `items` for command `take`: invalid type: integer `2`, expected a string"}}},
      // Two bad arguments: only the first in declared order is reported.
      {json{{"expansionPx", "x"}, {"show", "y"}},
       {{"error", "invalid args `expansionPx` for command `take`: invalid type: string \"x\", expected u32"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) t.invoke(page, i + 1, "plugin:args|take", cases[i].args);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto answer = page->answer(i + 1);
    const bool resolved = cases[i].expected.contains("value");
    EXPECT_EQ(answer[resolved ? "value" : "error"], cases[i].expected[resolved ? "value" : "error"])
        << cases[i].args.dump();
  }
}

TEST(Dispatch, ArgumentErrorsCanLeaveOutTheValuesTheCallerSent) {
  struct Case {
    const char* reason;
    const char* without_values;
  };
  const Case cases[] = {
      {R"(invalid type: string "k\"ey, expected x", expected a string)", "invalid type: string, expected a string"},
      {"invalid type: integer `-12`, expected a string", "invalid type: integer, expected a string"},
      {"invalid value: floating point `1.5`, expected u8", "invalid value: floating point, expected u8"},
      {R"(invalid value: string "x", expected a channel reference "__CHANNEL__:<id>")",
       R"(invalid value: string, expected a channel reference "__CHANNEL__:<id>")"},
      {"unknown variant `a`, expected `b`, expected `c`", "unknown variant, expected `c`"},
      {"unknown variant `a`, expected one of `b`, `c`", "unknown variant, expected one of `b`, `c`"},
      {"unknown variant `a`, there are no variants", "unknown variant, there are no variants"},
      {"invalid type: map, expected a string", "invalid type: map, expected a string"},
      {"missing field `apiKey`", "missing field `apiKey`"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::without_argument_values(c.reason), c.without_values) << c.reason;
}

TEST(Dispatch, AHandlerThatThrowsIsAnsweredOnceAndTheAppGoesOn) {
  TestApp t(echo_builder());
  auto page = t.open_page("main");
  t.invoke(page, 1, "plugin:echo|throw_now");
  t.invoke(page, 2, "plugin:echo|throw_later");
  t.invoke(page, 3, "ping");
  EXPECT_EQ(page->answer(1)["error"], "command plugin:echo|throw_now panicked: boom");
  EXPECT_EQ(page->answer(2)["error"], "command plugin:echo|throw_later panicked: late boom");
  EXPECT_EQ(page->answer(3)["value"], "pong");
  auto messages = page->wait_for(3);
  EXPECT_EQ(messages.size(), 3u);
}

struct AclCase {
  std::string label;
  std::string cmd;
  bool allowed;
};

// Calls each case's command from a page of its window; it must be answered, or refused by the ACL.
void expect_acl(TestApp& t, const std::vector<AclCase>& cases) {
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    auto page = t.open_page(c.label);
    t.invoke(page, ++id, c.cmd, {{"text", "x"}});
    auto answer = page->answer(id);
    if (c.allowed) EXPECT_EQ(answer["type"], "resolve") << c.label << " " << c.cmd;
    else EXPECT_EQ(answer["error"], "Command " + c.cmd + " not allowed by ACL") << c.label << " " << c.cmd;
  }
}

TEST(Dispatch, PermissionTablesGateCommandsPerWindow) {
  Plugin windows{.name = "windows"};
  windows.commands.add("window_show", {}, [](const Call&) {}).add("window_hide", {}, [](const Call&) {});
  Builder builder;
  builder.plugin(std::move(windows)).plugin(echo_plugin()).invoke_handler(app_commands());
  Context context;
  context.permissions.declared["windows"] = {"allow-window-show", "deny-window-show", "allow-window-hide",
                                             "deny-window-hide"};
  context.permissions.granted["main"] = {"windows:allow-window-show", "windows:allow-window-hide"};
  context.permissions.granted["note-*"] = {"windows:allow-window-show"};
  context.permissions.granted["note-2"] = {"windows:deny-window-show"};
  TestApp t(std::move(builder), std::move(context), {"main", "composer", "note-1", "note-2"});

  const std::vector<AclCase> cases{
      {"main", "plugin:windows|window_show", true},    {"main", "plugin:windows|window_hide", true},
      {"composer", "plugin:windows|window_show", false}, {"note-1", "plugin:windows|window_show", true},
      {"note-1", "plugin:windows|window_hide", false},  {"note-2", "plugin:windows|window_show", false},
      {"composer", "ping", true},                        {"composer", "plugin:echo|say_later", true},
  };
  expect_acl(t, cases);
}

TEST(Dispatch, RequiredGrantsRefuseEveryPluginCommandNoGrantNames) {
  Plugin windows{.name = "windows"};
  windows.commands.add("window_show", {}, [](const Call&) {});
  Builder builder;
  builder.plugin(std::move(windows)).plugin(echo_plugin()).invoke_handler(app_commands());
  Context context;
  context.permissions.grants_required = true;
  context.permissions.declared["windows"] = {"allow-window-show", "deny-window-show"};
  // The app's own commands: identifiers without a plugin name.
  context.permissions.granted["main"] = {"echo:allow-*", "windows:allow-window-show", "allow-*"};
  context.permissions.granted["note-*"] = {"echo:allow-say-later", "allow-ping"};
  context.permissions.granted["note-2"] = {"echo:deny-say-later", "deny-ping"};
  TestApp t(std::move(builder), std::move(context), {"main", "composer", "note-1", "note-2"});

  const std::vector<AclCase> cases{
      {"main", "plugin:echo|say_later", true},         {"main", "plugin:windows|window_show", true},
      {"note-1", "plugin:echo|say_later", true},       {"note-1", "plugin:windows|window_show", false},
      {"note-2", "plugin:echo|say_later", false},      {"composer", "plugin:echo|say_later", false},
      {"composer", "plugin:nowhere|anything", false},  {"main", "ping", true},
      {"note-1", "ping", true},                        {"note-2", "ping", false},
      {"composer", "ping", false},                     {"note-1", "unknown_app_command", false},
  };
  expect_acl(t, cases);
}

TEST(Dispatch, OwnArgumentsHoldACallToTheWindowsOwnObject) {
  Builder builder;
  builder.plugin(echo_plugin());
  Context context;
  context.permissions.own_arguments["note-*"]["plugin:echo|say"] = {"text", "only your own note"};
  TestApp t(std::move(builder), std::move(context), {"main", "note-a1"});
  auto note = t.open_page("note-a1");
  auto main = t.open_page("main");
  struct Case {
    std::shared_ptr<testing::RecordingPage> page;
    std::string cmd;
    json args;
    json expected;  // {"value": ...} or {"error": ...}
  };
  const std::vector<Case> cases{
      {note, "plugin:echo|say", {{"text", "a1"}}, {{"value", "echo: a1"}}},
      {note, "plugin:echo|say", {{"text", "a2"}}, {{"error", "only your own note"}}},
      {note, "plugin:echo|say", {{"text", "note-a1"}}, {{"error", "only your own note"}}},
      {note, "plugin:echo|say", {{"text", ""}}, {{"error", "only your own note"}}},
      {note, "plugin:echo|say", json::object(), {{"error", "only your own note"}}},
      {note, "plugin:echo|say", {{"text", 1}}, {{"error", "only your own note"}}},
      // Another command, and another window, are not held by the entry.
      {note, "plugin:echo|say_later", {{"text", "a2"}}, {{"value", "later: a2"}}},
      {main, "plugin:echo|say", {{"text", "a2"}}, {{"value", "echo: a2"}}},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    t.invoke(c.page, ++id, c.cmd, c.args);
    auto answer = c.page->answer(id);
    if (c.expected.contains("value")) EXPECT_EQ(answer["value"], c.expected["value"]) << c.args.dump();
    else EXPECT_EQ(answer["error"], c.expected["error"]) << c.args.dump();
  }
  // A repeated key is refused even when one of its values is the window's own.
  t.handle().core().page_message(note, R"({"type":"invoke","id":50,"cmd":"plugin:echo|say","args":{"text":"a1","text":"a2"}})");
  EXPECT_EQ(note->answer(50)["error"], "only your own note");
}

TEST(Dispatch, MalformedMessagesAreDroppedOrRejected) {
  TestApp t(echo_builder());
  auto page = t.open_page("main");
  auto& core = t.handle().core();
  core.page_message(page, "not json");
  core.page_message(page, R"({"type":"invoke","id":0,"cmd":"ping"})");
  core.page_message(page, R"({"type":"invoke","id":7})");
  core.page_message(page, R"({"type":"invoke","id":8,"cmd":"ping"})");
  EXPECT_EQ(page->answer(7)["type"], "reject");
  EXPECT_EQ(page->answer(8)["value"], "pong");
  EXPECT_EQ(page->wait_for(2).size(), 2u);
}

}  // namespace
}  // namespace host
