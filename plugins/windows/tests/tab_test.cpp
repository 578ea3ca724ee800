// The main window's tab model: its JSON form, its type description, and "open-tab" to one window.
#include "fixture.hpp"
#include "windows-plugin/descriptions.hpp"

#include <host/typescript.hpp>

#include <gtest/gtest.h>

namespace windows_plugin {
namespace {

using namespace tab;
using testing::WindowsApp;

TEST(TabInputTest, WritesEachKindAsItsGolden) {
  const struct {
    TabInput tab;
    const char* json;
  } cases[] = {
      {input::Sessions{"s1", std::nullopt}, R"({"type":"sessions","id":"s1"})"},
      {input::Sessions{"new", SessionsState{std::nullopt, true}},
       R"({"type":"sessions","id":"new","state":{"view":null,"autoStart":true}})"},
      {input::Sessions{"s1", SessionsState{}}, R"({"type":"sessions","id":"s1","state":{"view":null,"autoStart":null}})"},
      {input::Sessions{"s1", SessionsState{editor_view::Enhanced{"n1"}, false}},
       R"({"type":"sessions","id":"s1","state":{"view":{"type":"enhanced","id":"n1"},"autoStart":false}})"},
      {input::Sessions{"s1", SessionsState{editor_view::Transcript{}, std::nullopt}},
       R"({"type":"sessions","id":"s1","state":{"view":{"type":"transcript"},"autoStart":null}})"},
      {input::Contacts{ContactsState{}}, R"({"type":"contacts","state":{"selected":null}})"},
      {input::Contacts{ContactsState{contacts_selection::Organization{"o1"}}},
       R"({"type":"contacts","state":{"selected":{"type":"organization","id":"o1"}}})"},
      {input::Contacts{}, R"({"type":"contacts"})"},
      {input::Templates{TemplatesState{std::nullopt, std::nullopt, std::nullopt, -1}},
       R"({"type":"templates","state":{"showHomepage":null,"isWebMode":null,"selectedMineId":null,"selectedWebIndex":-1}})"},
      {input::Extensions{ExtensionsState{"calc"}}, R"({"type":"extensions","state":{"selectedExtension":"calc"}})"},
      {input::Humans{"h1"}, R"({"type":"humans","id":"h1"})"},
      {input::Organizations{"o1"}, R"({"type":"organizations","id":"o1"})"},
      {input::Folders{}, R"({"type":"folders","id":null})"},
      {input::Folders{"f/1"}, R"({"type":"folders","id":"f/1"})"},
      {input::Empty{}, R"({"type":"empty"})"},
      {input::Extension{"ext", std::map<std::string, nlohmann::json>{{"zeta", 1}, {"Alpha", {{"b", true}}}, {"a", nullptr}}},
       R"({"type":"extension","extensionId":"ext","state":{"Alpha":{"b":true},"a":null,"zeta":1}})"},
      {input::Extension{"ext", std::nullopt}, R"({"type":"extension","extensionId":"ext"})"},
      {input::Calendar{}, R"({"type":"calendar"})"},
      {input::Changelog{ChangelogState{std::nullopt, "1.4.0"}},
       R"({"type":"changelog","state":{"previous":null,"current":"1.4.0"}})"},
      {input::Settings{}, R"({"type":"settings"})"},
      {input::Settings{SettingsState{"intelligence"}}, R"({"type":"settings","state":{"tab":"intelligence"}})"},
      {input::Onboarding{}, R"({"type":"onboarding"})"},
      {input::Edit{"r1"}, R"({"type":"edit","requestId":"r1"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(c.tab), c.json);
    auto back = json::from_text<TabInput>(c.json);
    ASSERT_TRUE(back) << c.json << ": " << back.error().message;
    EXPECT_EQ(json::to_text(*back), c.json);
  }
  EXPECT_EQ(json::to_text(OpenTab{input::Calendar{}}), R"({"tab":{"type":"calendar"}})");
}

TEST(TabInputTest, BindingsMarkOptionalStatesAndRequiredNullableFields) {
  host::AppDescriptors descriptors;
  (void)host::describe<OpenTab>(descriptors.types);
  const auto ts = host::typescript_bindings(descriptors);
  for (const char* line : {R"({ type: "sessions"; id: string; state?: SessionsState | null })",
                           R"({ type: "folders"; id: string | null })",
                           R"({ type: "changelog"; state: ChangelogState })",
                           R"({ type: "extension"; extensionId: string; state?: Record<string, unknown> | null })",
                           R"({ type: "empty" })"})
    EXPECT_NE(ts.find(line), std::string::npos) << line << "\n" << ts;
}

TEST(TabInputTest, OpenTabGoesToTheNamedWindowOnly) {
  WindowsApp t;
  EXPECT_EQ(app_window_emit_open_tab(t.handle(), AppWindow::main(), {input::Settings{}}).error().to_string(),
            "window not found: main");
  (void)t.handle().create_window({.label = "main", .url = "/app"});
  (void)t.handle().create_window({.label = "composer", .url = "/app/composer"});
  auto main_page = t.connect("main");
  auto composer_page = t.connect("composer");
  ASSERT_TRUE(app_window_emit_open_tab(t.handle(), AppWindow::main(),
                                       {input::Sessions{"new", SessionsState{std::nullopt, true}}}));
  EXPECT_EQ(main_page.wait_events("plugin:windows:open-tab", 1)[0],
            (nlohmann::json{{"tab", {{"type", "sessions"}, {"id", "new"}, {"state", {{"view", nullptr}, {"autoStart", true}}}}}}));
  t.settle();
  EXPECT_TRUE(composer_page.events("plugin:windows:open-tab").empty());
}

}  // namespace
}  // namespace windows_plugin
