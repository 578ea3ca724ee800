#include "fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace host {
namespace {

using testing::TestApp;
using nlohmann::json;

TEST(Events, GoToEveryWindowOrToOneLabel) {
  TestApp t(Builder{}, {}, {"main", "composer"});
  auto main_page = t.open_page("main");
  auto composer_page = t.open_page("composer");

  t.handle().emit("to-all", json{{"n", 1}});
  ASSERT_TRUE(t.handle().emit_to("composer", "to-composer", 2));
  const Event<std::string> typed{"typed-event", ""};
  ASSERT_TRUE(t.handle().emit_to("main", typed, std::string("hello")));

  auto unknown = t.handle().emit_to("nowhere", "lost", nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "window not found: nowhere");

  EXPECT_EQ(main_page->wait_for(2),
            (std::vector<json>{{{"type", "event"}, {"event", "to-all"}, {"payload", {{"n", 1}}}},
                               {{"type", "event"}, {"event", "typed-event"}, {"payload", "hello"}}}));
  EXPECT_EQ(composer_page->wait_for(2),
            (std::vector<json>{{{"type", "event"}, {"event", "to-all"}, {"payload", {{"n", 1}}}},
                               {{"type", "event"}, {"event", "to-composer"}, {"payload", 2}}}));
}

// Keeps the texts it is sent as they are.
class TextPage : public Page {
 public:
  using Page::Page;
  void send(std::string text) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
  }
  bool is_open() const override { return true; }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// A borrowed payload reaches every page and listener as the same bytes as an owned one, whatever
// the event's name needs in quoting and whatever the payload's UTF-8.
TEST(Events, BorrowedTextIsDeliveredAsOwnedText) {
  TestApp t(Builder{}, {}, {"main"});
  auto first = std::make_shared<TextPage>("main");
  auto second = std::make_shared<TextPage>("main");
  t.handle().core().page_opened(first, "/app");
  t.handle().core().page_opened(second, "/app");
  struct Case {
    std::string name;
    std::string payload;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"plugin:x:event", R"({"a":1})", R"({"type":"event","event":"plugin:x:event","payload":{"a":1}})"},
      {"caf\xC3\xA9", "2", "{\"type\":\"event\",\"event\":\"caf\xC3\xA9\",\"payload\":2}"},
      {"say \"hi\"\\\n", "null", R"({"type":"event","event":"say \"hi\"\\\n","payload":null})"},
      {"bad\xFF", "\"\xFF\"", "{\"type\":\"event\",\"event\":\"bad\xEF\xBF\xBD\",\"payload\":\"\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> heard;
    const auto id = t.handle().listen(c.name, [&](const std::string& payload) { heard.push_back(payload); });
    t.handle().emit_text(c.name, c.payload);
    t.handle().emit_borrowed_text(c.name, c.payload);
    t.handle().unlisten(id);
    for (const auto& page : {first, second}) {
      const auto texts = page->texts();
      ASSERT_GE(texts.size(), 2u);
      EXPECT_EQ(texts[texts.size() - 2], c.expected) << c.name;
      EXPECT_EQ(texts.back(), c.expected) << c.name;
    }
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], heard[1]) << c.name;
  }
}

TEST(Channels, DeliverMessagesInOrderAndFailQuietlyOnceThePageIsGone) {
  constexpr int kCount = 200;
  std::promise<Channel> kept;
  Plugin plugin{.name = "stream"};
  plugin.commands.add("count", {"on_event"}, [&](const Call&, Channel channel) -> Task<int> {
    for (int i = 0; i < kCount; ++i) EXPECT_TRUE(channel.send(i));
    kept.set_value(channel);
    co_return kCount;
  });
  Builder builder;
  builder.plugin(std::move(plugin));
  TestApp t(std::move(builder));
  auto page = t.open_page("main");

  t.invoke(page, 1, "plugin:stream|count", {{"onEvent", "__CHANNEL__:5"}});
  auto messages = page->wait_for(kCount + 1);
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(messages[i], (json{{"type", "channel"}, {"channel", 5}, {"index", i}, {"message", i}}));
  EXPECT_EQ(messages[kCount], (json{{"type", "resolve"}, {"id", 1}, {"value", kCount}}));

  auto channel = kept.get_future().get();
  page->close();
  auto late = channel.send("late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "page is gone");

  auto other = t.open_page("main");
  t.invoke(other, 2, "plugin:stream|count", {{"onEvent", "5"}});
  EXPECT_EQ(other->answer(2)["error"],
            "invalid args `onEvent` for command `count`: invalid value: string \"5\", expected a channel reference "
            "\"__CHANNEL__:<id>\"");
}

}  // namespace
}  // namespace host
