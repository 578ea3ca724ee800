#include "base/log.hpp"
#include "base/panic.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace base::log {
namespace {

TEST(LogFacade, CapturingSubscriberSeesEventsWithFields) {
  auto capture = std::make_shared<CapturingSubscriber>();
  auto previous = set_subscriber(capture);
  info("db", "pool_opened", {{"connections", 4}, {"path", "/tmp/app db"}, {"wal", true}});
  set_subscriber(previous);
  info("db", "after_restore");

  const auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "pool_opened");
  const std::string line = format_line(events[0]);
  EXPECT_NE(line.find(" INFO db: pool_opened connections=4 path=\"/tmp/app db\" wal=true"), std::string::npos) << line;
}

TEST(LogFacade, EventsRecordTheSpansEnteredOnTheirThread) {
  auto capture = std::make_shared<CapturingSubscriber>();
  auto previous = set_subscriber(capture);
  const Span session{"session"};
  const Span request{"transcribing file"};
  {
    SpanGuard outer(session);
    info("batch", "started");
    {
      SpanGuard inner(request);
      info("batch", "sent", {{"attempt", 1}});
    }
    std::thread([] { info("batch", "elsewhere"); }).join();
  }
  info("batch", "after");
  set_subscriber(previous);

  const auto events = capture->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].spans, std::vector<std::string>{"session"});
  EXPECT_EQ(events[1].spans, (std::vector<std::string>{"session", "transcribing file"}));
  EXPECT_TRUE(events[2].spans.empty());  // another thread has not entered it
  EXPECT_TRUE(events[3].spans.empty());
  EXPECT_NE(format_line(events[1]).find(" INFO batch: session:transcribing file: sent attempt=1"), std::string::npos)
      << format_line(events[1]);
}

TEST(LogFacade, QuotesAndEscapesValues) {
  EXPECT_EQ(format_value(std::string("plain")), "plain");
  EXPECT_EQ(format_value(std::string("")), "\"\"");
  EXPECT_EQ(format_value(std::string("a \"b\"\nc")), "\"a \\\"b\\\"\\nc\"");
  EXPECT_EQ(format_value(std::int64_t{-3}), "-3");
}

TEST(Panic, DescribesCapturedExceptions) {
  EXPECT_EQ(base::describe_exception(std::make_exception_ptr(base::Panic("boom"))), "boom");
  EXPECT_EQ(base::describe_exception(std::make_exception_ptr(42)), "unknown panic");
}

}  // namespace
}  // namespace base::log
