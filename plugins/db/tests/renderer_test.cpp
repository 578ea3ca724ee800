// Live-query renderers and the hooks that close them.
#include <gtest/gtest.h>

#include <host/page.hpp>

#include "db-plugin/renderer.hpp"
#include "fixture.hpp"

namespace db_plugin {
namespace {

using nlohmann::json;

class RecordingPage : public host::Page {
 public:
  using Page::Page;
  void send(std::string text) override { messages.push_back(json::parse(text)["message"]); }
  bool is_open() const override { return true; }
  std::vector<json> messages;
};

TEST(RendererTest, DeliversUntilClosedThenRefusesEverything) {
  auto page = std::make_shared<RecordingPage>("main");
  RendererRegistry registry;
  auto sink = registry.renderer_for("main", host::Channel(page, 1));
  auto other = registry.renderer_for("composer", host::Channel(page, 2));
  ASSERT_TRUE(sink.renderer->attach_subscription("s1"));
  ASSERT_TRUE(sink.renderer->attach_subscription("s2"));
  ASSERT_TRUE(other.renderer->attach_subscription("s3"));
  EXPECT_EQ(registry.renderer_for("main", host::Channel(page, 3)).renderer, sink.renderer);

  ASSERT_TRUE(sink.send_rows({}));
  ASSERT_TRUE(sink.send_error("bad \"quote\"\nline"));
  EXPECT_EQ(page->messages, (std::vector<json>{json::parse(R"({"event":"result","data":[]})"),
                                               json::parse(R"({"event":"error","data":"bad \"quote\"\nline"})")}));

  registry.forget_subscription("s2");
  auto closed = registry.close_renderer("main");
  EXPECT_EQ(closed, std::vector<std::string>{"s1"});
  EXPECT_EQ(sink.send_rows({json{{"a", 1}}}).error(), "live query renderer has closed");
  EXPECT_FALSE(sink.renderer->attach_subscription("s4"));
  EXPECT_TRUE(registry.close_renderer("main").empty());
  EXPECT_TRUE(other.send_rows({}));  // another label is untouched

  auto fresh = registry.renderer_for("main", host::Channel(page, 4));
  EXPECT_NE(fresh.renderer, sink.renderer);
  EXPECT_TRUE(fresh.renderer->is_open());
}

TEST(RendererTest, PageLoadAndWindowDestructionCloseThatLabelsRenderer) {
  testing::Database database;
  testing::PluginApp app(database);
  auto hooks = init_db_plugin(*database.db);
  auto runtime = app.runtime();
  auto page = std::make_shared<RecordingPage>("main");
  auto main_sink = runtime->renderers().renderer_for("main", host::Channel(page, 1));
  auto note_sink = runtime->renderers().renderer_for("note-1", host::Channel(page, 2));

  hooks.on_page_load(app.app->handle(), host::PageLoad{"main", "/app"});
  EXPECT_FALSE(main_sink.renderer->is_open());
  EXPECT_TRUE(note_sink.renderer->is_open());

  host::WindowEvent focus{"note-1", host::WindowEvent::Focused{true}};
  hooks.on_window_event(app.app->handle(), focus);
  EXPECT_TRUE(note_sink.renderer->is_open());
  host::WindowEvent destroyed{"note-1", host::WindowEvent::Destroyed{}};
  hooks.on_window_event(app.app->handle(), destroyed);
  EXPECT_FALSE(note_sink.renderer->is_open());
}

}  // namespace
}  // namespace db_plugin
