#include "fixture.hpp"

#include <gtest/gtest.h>

#include <future>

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
