#include "async/span.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"

namespace {

using namespace std::chrono_literals;
using async::Task;

// The span names each captured event recorded, as "<event>=<span>,<span>".
std::vector<std::string> recorded(const base::log::CapturingSubscriber& capture) {
  std::vector<std::string> out;
  for (const auto& event : capture.events()) {
    std::string line = event.name + "=";
    for (std::size_t i = 0; i < event.spans.size(); ++i) line += (i ? "," : "") + event.spans[i];
    out.push_back(line);
  }
  return out;
}

Task<int> logs_around_waits(std::string name) {
  base::log::info("t", name + "_start");
  co_await async::sleep(10ms);
  co_await async::yield_now();
  base::log::info("t", name + "_resumed");
  auto inner = async::in_span({"request"}, [](std::string n) -> Task<void> {
    co_await async::sleep(5ms);
    base::log::info("t", n + "_inner");
  }(name));
  co_await std::move(inner);
  base::log::info("t", name + "_end");
  co_return 7;
}

TEST(InSpan, EveryResumptionRecordsTheSpanAndNothingElseDoes) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  async::Runtime runtime(async::Runtime::Options{.threads = 4, .blocking_threads = 1});
  const int value = runtime.block_on([]() -> Task<int> {
    // Another task logs while the spanned one waits: it records no span.
    auto other = async::spawn([]() -> Task<void> {
      co_await async::sleep(5ms);
      base::log::info("t", "other");
    }());
    auto spanned = async::in_span({"session"}, logs_around_waits("a"));
    const int got = co_await std::move(spanned);
    base::log::info("t", "caller_after");
    (void)co_await other.join();
    co_return got;
  }());
  base::log::set_subscriber(previous);
  EXPECT_EQ(value, 7);
  std::map<std::string, std::string> spans;  // event name to the spans it recorded
  for (const auto& line : recorded(*capture)) spans[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  EXPECT_EQ(spans, (std::map<std::string, std::string>{{"a_start", "session"},
                                                       {"a_resumed", "session"},
                                                       {"a_inner", "session,request"},
                                                       {"a_end", "session"},
                                                       {"other", ""},
                                                       {"caller_after", ""}}));
}

TEST(InSpan, ExceptionsAndCancellationPassThrough) {
  async::Runtime runtime(async::Runtime::Options{.threads = 2, .blocking_threads = 1});
  EXPECT_THROW(runtime.block_on(async::in_span({"s"}, []() -> Task<void> {
                 co_await async::sleep(1ms);
                 throw std::runtime_error("boom");
               }())),
               std::runtime_error);
  // Cancelling the caller unwinds the task inside the span.
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  const auto outcome = runtime.block_on([](std::shared_ptr<std::atomic<bool>> flag) -> Task<bool> {
    auto sleeper = [](std::shared_ptr<std::atomic<bool>> f) -> Task<void> {
      const std::shared_ptr<void> on_unwind(nullptr, [f](void*) { f->store(true); });
      co_await async::sleep(1h);
    };
    auto handle = async::spawn(async::in_span({"s"}, sleeper(flag)));
    co_await async::sleep(5ms);
    handle.cancel();
    auto joined = co_await handle.join();
    co_return !joined && joined.error().kind == async::JoinError::Kind::cancelled;
  }(unwound));
  EXPECT_TRUE(outcome);
  EXPECT_TRUE(unwound->load());
}

}  // namespace
