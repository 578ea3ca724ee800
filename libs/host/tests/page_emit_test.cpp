#include "fixture.hpp"
#include "host/page_emit.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

using nlohmann::json;
using testing::TestApp;

constexpr auto kStop = "plugin:windows:floating-bar-stop";
constexpr auto kChange = "plugin:windows:floating-bar-settings-change";

Context bar_may_emit() {
  Context context;
  context.permissions.grants_required = true;  // the emit needs no command grant even so
  context.permissions.emits["floating-bar"] = {kStop, kChange};
  context.permissions.emits["note-*"] = {"note-saved"};
  return context;
}

json event(std::string_view name, json payload) { return {{"type", "event"}, {"event", name}, {"payload", std::move(payload)}}; }
json resolved(std::uint64_t id) { return {{"type", "resolve"}, {"id", id}, {"value", nullptr}}; }

TEST(PageEmit, AGrantedEventReachesEveryWindowOrTheWindowsOfOneLabel) {
  TestApp t(Builder{}, bar_may_emit(), {"main", "floating-bar", "note-1"});
  auto main = t.open_page("main");
  auto bar = t.open_page("floating-bar");
  auto note = t.open_page("note-1");
  const json change{{"floatingBarOpacity", nullptr}, {"liveCaptionMinimized", false}};

  t.invoke(bar, 1, "plugin:event|emit", {{"event", kChange}, {"payload", change}});
  ASSERT_EQ(bar->answer(1), resolved(1));
  t.invoke(bar, 2, "plugin:event|emit", {{"event", kStop}, {"payload", json::object()}, {"target", "main"}});
  ASSERT_EQ(bar->answer(2), resolved(2));
  t.invoke(note, 3, "plugin:event|emit", {{"event", "note-saved"}, {"target", nullptr}});  // no payload: null
  ASSERT_EQ(note->answer(3), resolved(3));

  EXPECT_EQ(main->wait_for(3), (std::vector<json>{event(kChange, change), event(kStop, json::object()), event("note-saved", nullptr)}));
  EXPECT_EQ(bar->wait_for(4), (std::vector<json>{event(kChange, change), resolved(1), resolved(2), event("note-saved", nullptr)}));
  EXPECT_EQ(note->wait_for(3), (std::vector<json>{event(kChange, change), event("note-saved", nullptr), resolved(3)}));
}

TEST(PageEmit, RefusesUngrantedEventsBadNamesTargetsAndPayloadsAndSendsNothing) {
  TestApp t(Builder{}, bar_may_emit(), {"main", "floating-bar"});
  auto main = t.open_page("main");
  auto bar = t.open_page("floating-bar");
  const std::string name_rule = ": 1 to 128 characters of ASCII letters, digits, \"-\", \"_\", \":\" and \"/\"";
  struct Case {
    std::string label;
    json args;
    std::string error;
  };
  const std::vector<Case> cases{
      {"floating-bar", {{"event", "plugin:windows:navigate"}}, "Event plugin:windows:navigate not allowed by ACL"},
      {"floating-bar", {{"event", "plugin:transcription:capture-lifecycle-event"}, {"payload", {{"type", "stopped"}}}},
       "Event plugin:transcription:capture-lifecycle-event not allowed by ACL"},
      // Main may call every command, but emits nothing it is not granted.
      {"main", {{"event", kStop}}, std::string("Event ") + kStop + " not allowed by ACL"},
      {"floating-bar", json::object(), "invalid args `event` for command `emit`: command emit missing required key event"},
      {"floating-bar", {{"event", 7}}, "invalid args `event` for command `emit`: invalid type: integer `7`, expected a string"},
      {"floating-bar", {{"event", ""}}, "invalid args `event` for command `emit`: invalid event name \"\"" + name_rule},
      {"floating-bar", {{"event", "floating bar stop"}}, "invalid args `event` for command `emit`: invalid event name \"floating bar stop\"" + name_rule},
      {"floating-bar", {{"event", "stop\n"}}, "invalid args `event` for command `emit`: invalid event name \"stop\\n\"" + name_rule},
      {"floating-bar", {{"event", "arrêt"}}, "invalid args `event` for command `emit`: invalid event name \"arrêt\"" + name_rule},
      {"floating-bar", {{"event", std::string(129, 'a')}},
       "invalid args `event` for command `emit`: invalid event name \"" + std::string(129, 'a') + "\"" + name_rule},
      {"floating-bar", {{"event", kStop}, {"target", 1}}, "invalid args `target` for command `emit`: invalid type: integer `1`, expected a string"},
      {"floating-bar", {{"event", kStop}, {"target", "composer"}}, "window not found: composer"},
      {"floating-bar", {{"event", kChange}, {"payload", std::string(kMaxEmittedPayloadBytes, 'x')}},
       "invalid args `payload` for command `emit`: the payload is 65538 bytes of JSON; at most 65536 may be emitted"},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    auto page = c.label == "main" ? main : bar;
    t.invoke(page, ++id, "plugin:event|emit", c.args);
    EXPECT_EQ(page->answer(id), (json{{"type", "reject"}, {"id", id}, {"error", c.error}})) << c.args.dump();
  }
  // The longest name and payload pass.
  const std::string longest(kMaxEventNameLength, 'n');
  t.handle().core().context.permissions.emits["floating-bar"].insert(longest);
  t.invoke(bar, ++id, "plugin:event|emit", {{"event", longest}, {"payload", std::string(kMaxEmittedPayloadBytes - 2, 'x')}, {"target", "main"}});
  EXPECT_EQ(bar->answer(id), resolved(id));
  auto received = main->wait_for(2);
  ASSERT_EQ(received.size(), std::size_t(2)) << "the refused emits reached main";
  EXPECT_EQ(received[1]["event"], longest);
}

TEST(PageEmit, ThePluginNameEventIsTheHosts) {
  TestApp t(Builder{});
  auto added = t.handle().add_plugin(Plugin{.name = "event"});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().to_string(), "invalid plugin name: event");
}

}  // namespace
}  // namespace host
