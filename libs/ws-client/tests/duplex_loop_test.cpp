#include "ws-client/duplex_loop.hpp"

#include <gtest/gtest.h>

#include "async/task.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"
#include "scripted_socket.hpp"

namespace {

using namespace std::chrono_literals;
using ws_client::FinalizeRequest;
using ws_client::Message;
using ws_client::testing::ScriptedSink;

struct Step {
  int at_ms;
  enum Act { item, end_outgoing, finalize, close_finalize, signal, drop_signal, drop_errors } act;
  std::vector<std::string> payload = {};
};

struct Scenario {
  const char* name;
  std::optional<std::string> initial;
  bool keep_alive = false;
  std::vector<Step> steps;
  int keep_alive_ms = 5000;
  int until_ms = 30000;
  std::vector<std::string> expected;
  std::optional<std::size_t> fail_send = {};
  std::optional<std::size_t> stall_send = {};
  bool stall_close = false;
  bool finished = true;
};

struct Outcome {
  std::vector<std::string> log;
  bool finished = false;
  int finalize_calls = 0;
  std::vector<std::string> errors;  // display texts, read after the loop ended
  int aborts = 0;
  // Each item's after-write notice as it ran: "a@ms/n", n the messages the sink had written by then.
  std::vector<std::string> after_write = {};
};

// An item's after-write notice, noting when it ran into the outcome.
struct AfterWriteNote {
  std::string payload;
  std::shared_ptr<ScriptedSink> sink;
  std::shared_ptr<std::vector<std::string>> notes;

  static void run(void* self) noexcept {
    auto& note = *static_cast<AfterWriteNote*>(self);
    note.notes->push_back(note.payload + "@" + std::to_string(note.sink->elapsed().count()) + "/" +
                          std::to_string(note.sink->sent.size()));
  }
};

Outcome run(const Scenario& scenario) {
  return async::testing::run_paused([](const Scenario& sc) -> async::Task<Outcome> {
    const auto start = async::Clock::global().now();
    auto sink = std::make_shared<ScriptedSink>(start);
    sink->fail_send = sc.fail_send;
    sink->stall_send = sc.stall_send;
    sink->stall_close = sc.stall_close;
    auto [out_tx, out_rx] = async::mpsc_bounded<Message>(32);
    auto [fin_tx, fin_rx] = async::mpsc_unbounded<FinalizeRequest>();
    auto [end_tx, end_rx] = async::oneshot<ws_client::EndSignal>();
    auto [err_tx, err_rx] = async::mpsc_unbounded<ws_client::WsClientError>();
    std::optional<async::MpscSender<Message>> out(std::move(out_tx));
    std::optional<async::MpscSender<FinalizeRequest>> fin(std::move(fin_tx));
    std::optional<async::OneshotSender<ws_client::EndSignal>> end(std::move(end_tx));
    std::optional<async::MpscReceiver<ws_client::WsClientError>> errors(std::move(err_rx));
    std::optional<Message> initial;
    if (sc.initial) initial = Message::text(*sc.initial);
    std::optional<ws_client::KeepAlive> keep_alive;
    if (sc.keep_alive) keep_alive = ws_client::KeepAlive{Message::text("ka"), std::chrono::milliseconds(sc.keep_alive_ms)};
    auto calls = std::make_shared<int>(0);
    auto notes = std::make_shared<std::vector<std::string>>();
    auto noted = [sink, notes](Message m) {
      auto note = std::make_shared<AfterWriteNote>(AfterWriteNote{m.payload, sink, notes});
      return ws_client::OutgoingMessage{std::move(m), ws_client::AfterWrite(std::move(note), &AfterWriteNote::run)};
    };
    auto task = async::spawn(ws_client::ws_duplex_loop(std::move(initial), sink, std::move(keep_alive),
                                                       std::move(err_tx),
                                                       ws_client::outgoing_from(std::move(out_rx), std::move(noted)),
                                                       std::move(fin_rx), std::move(end_rx)));
    for (const auto& step : sc.steps) {
      co_await async::sleep_until(start + std::chrono::milliseconds(step.at_ms));
      switch (step.act) {
        case Step::item: (void)out->try_send(Message::binary(step.payload.at(0))); break;
        case Step::end_outgoing: out.reset(); break;
        case Step::finalize: {
          FinalizeRequest request = [calls, payload = step.payload] {
            ++*calls;
            std::vector<Message> messages;
            for (const auto& p : payload) messages.push_back(Message::text(p));
            return messages;
          };
          if (fin) (void)fin->try_send(std::move(request));
          break;
        }
        case Step::close_finalize: fin.reset(); break;
        case Step::signal: (void)std::move(*end).send({}); end.reset(); break;
        case Step::drop_signal: end.reset(); break;
        case Step::drop_errors: errors.reset(); break;
      }
    }
    co_await async::sleep_until(start + std::chrono::milliseconds(sc.until_ms));
    Outcome outcome{sink->log(), task.is_finished(), *calls, {}, sink->aborts, *notes};
    if (outcome.finished && errors) {
      while (auto error = co_await errors->recv()) outcome.errors.push_back(error->to_string());
    }
    co_return outcome;
  }(scenario));
}

TEST(DuplexLoop, SendsKeepsAliveFinalizesAndClosesOnTime) {
  const Scenario scenarios[] = {
      {.name = "nothing is sent before the first item", .steps = {{2000, Step::item, {"a"}}}, .until_ms = 4000,
       .expected = {"bin:a@2000"}, .finished = false},
      {.name = "the initial message goes first", .initial = "init", .steps = {{0, Step::item, {"a"}}},
       .until_ms = 1000, .expected = {"text:init@0", "bin:a@0"}, .finished = false},
      {.name = "keep-alive after 5 s idle; an item at 3 s moves it to 8 s", .keep_alive = true,
       .steps = {{3000, Step::item, {"a"}}}, .until_ms = 14000,
       .expected = {"bin:a@3000", "text:ka@8000", "text:ka@13000"}, .finished = false},
      {.name = "no keep-alive after the outgoing end; closed 5 s later without finalize", .keep_alive = true,
       .steps = {{2000, Step::end_outgoing}}, .expected = {"close@7000"}},
      {.name = "finalize, then 5 s of grace, then close",
       .steps = {{0, Step::item, {"a"}}, {1000, Step::end_outgoing}, {2000, Step::finalize, {"f"}}},
       .expected = {"bin:a@0", "text:f@2000", "close@7000"}},
      {.name = "the end signal cuts the grace short",
       .steps = {{1000, Step::end_outgoing}, {2000, Step::finalize, {"f"}}, {3000, Step::signal}},
       .expected = {"text:f@2000", "close@3000"}},
      {.name = "finalize waits for the outgoing end: every item queued before it goes first",
       .steps = {{1000, Step::item, {"a"}}, {1000, Step::finalize, {"f", "g"}}, {1500, Step::item, {"b"}},
                 {1600, Step::end_outgoing}},
       .expected = {"bin:a@1000", "bin:b@1500", "text:f@1600", "text:g@1600", "close@6600"}},
      {.name = "an outgoing stream that does not end holds finalize back 2 s; later items are dropped",
       .steps = {{1000, Step::item, {"a"}}, {1000, Step::finalize, {"f", "g"}}, {2000, Step::item, {"b"}},
                 {3500, Step::item, {"c"}}},
       .expected = {"bin:a@1000", "bin:b@2000", "text:f@3000", "text:g@3000", "close@8000"}},
      {.name = "an empty finalize list leads to grace and close",
       .steps = {{500, Step::end_outgoing}, {1000, Step::finalize}}, .expected = {"close@6000"}},
      {.name = "a dropped end signal closes at once", .keep_alive = true,
       .steps = {{2000, Step::drop_signal}, {2000, Step::finalize, {"f"}}}, .expected = {"close@2000"}},
      {.name = "finalize channel closed early: streaming and keep-alive go on, grace after the end",
       .keep_alive = true,
       .steps = {{0, Step::close_finalize}, {1000, Step::item, {"a"}}, {9000, Step::end_outgoing}},
       .expected = {"bin:a@1000", "text:ka@6000", "close@14000"}},
  };
  for (const auto& sc : scenarios) {
    auto outcome = run(sc);
    EXPECT_EQ(outcome.log, sc.expected) << sc.name;
    EXPECT_EQ(outcome.finished, sc.finished) << sc.name;
    EXPECT_TRUE(outcome.errors.empty()) << sc.name;
  }
}

// The outgoing end's deadline and the grace come before a longer keep-alive interval would.
TEST(DuplexLoop, ALongKeepAliveIntervalHoldsNoShorterDeadlineBack) {
  const Scenario scenarios[] = {
      {.name = "outgoing end at 1 s, 8 s keep-alive", .keep_alive = true, .steps = {{1000, Step::end_outgoing}},
       .keep_alive_ms = 8000, .expected = {"close@6000"}},
      {.name = "finalize at 1 s, 8 s keep-alive", .keep_alive = true, .steps = {{1000, Step::finalize, {"f"}}},
       .keep_alive_ms = 8000, .until_ms = 20000, .expected = {"text:f@3000", "close@8000"}},
      {.name = "8 s keep-alive, then the outgoing end", .keep_alive = true,
       .steps = {{9000, Step::end_outgoing}}, .keep_alive_ms = 8000, .expected = {"text:ka@8000", "close@14000"}},
  };
  for (const auto& sc : scenarios) {
    auto outcome = run(sc);
    EXPECT_EQ(outcome.log, sc.expected) << sc.name;
    EXPECT_TRUE(outcome.finished) << sc.name;
  }
}

TEST(DuplexLoop, OnlyTheFirstFinalizeRequestIsCalled) {
  auto outcome = run({.name = "two requests",
                      .steps = {{0, Step::end_outgoing}, {1000, Step::finalize, {"f"}}, {1000, Step::finalize, {"g"}}},
                      .expected = {}});
  EXPECT_EQ(outcome.log, (std::vector<std::string>{"text:f@1000", "close@6000"}));
  EXPECT_EQ(outcome.finalize_calls, 1);
}

TEST(DuplexLoop, ReportsOneConnectionErrorPerFailedSend) {
  struct Case {
    Scenario scenario;
    std::string event;
  };
  const Case cases[] = {
      {{.name = "initial", .initial = "init", .steps = {{0, Step::item, {"a"}}}, .expected = {}, .fail_send = 1},
       "ws_initial_message_failed"},
      {{.name = "item", .steps = {{0, Step::item, {"a"}}, {1000, Step::item, {"b"}}}, .expected = {"close@0"},
        .fail_send = 1},
       "ws_send_failed"},
      {{.name = "keep-alive", .keep_alive = true, .steps = {}, .expected = {"close@5000"}, .fail_send = 1},
       "ws_keepalive_failed"},
      {{.name = "finalize", .steps = {{0, Step::end_outgoing}, {1000, Step::finalize, {"f", "g"}}},
        .expected = {"close@1000"},
        .fail_send = 1},
       "ws_finalize_failed"},
  };
  for (const auto& c : cases) {
    auto capture = std::make_shared<base::log::CapturingSubscriber>();
    auto previous = base::log::set_subscriber(capture);
    auto outcome = run(c.scenario);
    base::log::set_subscriber(previous);
    EXPECT_EQ(outcome.log, c.scenario.expected) << c.scenario.name;
    EXPECT_TRUE(outcome.finished) << c.scenario.name;
    EXPECT_EQ(outcome.errors, std::vector<std::string>{"Broken pipe (os error 32)"}) << c.scenario.name;
    int events = 0;
    for (const auto& event : capture->events()) {
      if (event.target != "ws_client::client") continue;
      ++events;
      EXPECT_EQ(event.name, c.event);
      EXPECT_EQ(std::get<std::string>(event.fields.at(0).value),
                c.event + ": Io(Broken pipe (os error 32))");
    }
    EXPECT_EQ(events, 1) << c.scenario.name;
  }
}

TEST(DuplexLoop, AFailedSendIsStillLoggedAndClosedWhenNobodyReadsErrors) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  auto outcome = run({.name = "dropped receiver",
                      .steps = {{0, Step::drop_errors}, {1000, Step::item, {"a"}}},
                      .expected = {},
                      .fail_send = 1});
  base::log::set_subscriber(previous);
  EXPECT_EQ(outcome.log, std::vector<std::string>{"close@1000"});
  EXPECT_TRUE(capture->contains("ws_send_failed"));
}

TEST(DuplexLoop, AStalledSendOrCloseIsCutOffAndTheConnectionDropped) {
  auto stalled = run({.name = "stalled send", .steps = {{0, Step::item, {"a"}}}, .expected = {}, .stall_send = 1});
  EXPECT_TRUE(stalled.finished);
  EXPECT_TRUE(stalled.log.empty());
  EXPECT_EQ(stalled.errors, std::vector<std::string>{"the send did not finish within 10 s"});
  EXPECT_GE(stalled.aborts, 1);

  auto ended = run({.name = "end signal during a stalled send",
                    .steps = {{0, Step::item, {"a"}}, {3000, Step::signal}},
                    .until_ms = 3001,
                    .expected = {},
                    .stall_send = 1});
  EXPECT_TRUE(ended.finished);
  EXPECT_TRUE(ended.errors.empty());
  EXPECT_GE(ended.aborts, 1);

  auto close = run({.name = "stalled close",
                    .steps = {{0, Step::close_finalize}, {0, Step::end_outgoing}},
                    .until_ms = 14999,
                    .expected = {},
                    .stall_close = true});
  EXPECT_FALSE(close.finished);  // grace 5 s, then the close may take up to 10 s
  auto closed = run({.name = "stalled close",
                     .steps = {{0, Step::close_finalize}, {0, Step::end_outgoing}},
                     .until_ms = 15001,
                     .expected = {},
                     .stall_close = true});
  EXPECT_TRUE(closed.finished);
  EXPECT_TRUE(closed.errors.empty());
  EXPECT_GE(closed.aborts, 1);
}


// An item's after-write notice runs once its send is over: right after its write, after a failed or
// cut-off send, or when the item goes unsent with the loop.
TEST(DuplexLoop, AnItemsAfterWriteNoticeRunsOnceItsSendIsOver) {
  const Scenario scenarios[] = {
      {.name = "after each write", .steps = {{0, Step::item, {"a"}}, {1000, Step::item, {"b"}}}, .until_ms = 2000,
       .expected = {"bin:a@0", "bin:b@1000"}, .finished = false},
      {.name = "a failed send, and the item behind it goes unsent",
       .steps = {{0, Step::item, {"a"}}, {0, Step::item, {"b"}}}, .expected = {"close@0"}, .fail_send = 1},
      {.name = "a send cut off after 10 s", .steps = {{0, Step::item, {"a"}}}, .expected = {}, .stall_send = 1},
      {.name = "an item after the finalize goes with the loop",
       .steps = {{0, Step::finalize, {"f"}}, {2500, Step::item, {"c"}}}, .expected = {"text:f@2000", "close@7000"}},
  };
  const std::vector<std::string> notes[] = {
      {"a@0/1", "b@1000/2"},
      {"a@0/0", "b@0/1"},
      {"a@10000/0"},
      {"c@7000/2"},
  };
  for (std::size_t i = 0; i < std::size(scenarios); ++i) {
    auto outcome = run(scenarios[i]);
    EXPECT_EQ(outcome.log, scenarios[i].expected) << scenarios[i].name;
    EXPECT_EQ(outcome.after_write, notes[i]) << scenarios[i].name;
  }
}

}  // namespace
