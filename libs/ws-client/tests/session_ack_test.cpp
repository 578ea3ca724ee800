#include "ws-client/session_ack.hpp"

#include <gtest/gtest.h>

#include "async/task.hpp"
#include "async/testing.hpp"
#include "scripted_socket.hpp"

namespace {

using namespace std::chrono_literals;
using ws_client::CloseFrame;
using ws_client::Message;
using ws_client::ReadEvent;
using ws_client::testing::ScriptedSink;
using ws_client::testing::ScriptedSource;

std::string outcome_text(const std::expected<void, ws_client::WsClientError>& outcome) {
  return outcome ? std::string("ok") : outcome.error().to_string();
}

TEST(SessionAck, TheFirstTextFrameDecides) {
  struct Case {
    std::string field, expected, frame, outcome;
  };
  const Case cases[] = {
      {"type", "session.configured", R"({"type":"session.configured"})", "ok"},
      {"type", "session.configured", R"({"type":"Session.Configured"})",
       "invalid request: session configuration rejected: unexpected acknowledgement"},
      {"type", "session.configured", " {\"type\":\"session.configured\"} \n", "ok"},
      {"/header/event", "task-started", R"({"header":{"event":"task-started","task_id":"t"}})", "ok"},
      {"/header/event", "task-started", R"({"header":{"event":"task-failed"}})",
       "invalid request: session configuration rejected: unexpected acknowledgement"},
      {"type", "session.configured", R"({"type":"error","error":{"code":"model_not_found"}})",
       "invalid request: session configuration rejected: model_not_found"},
      {"type", "session.configured", R"({"type":"error","error":{"code":401}})",
       "invalid request: session configuration rejected: unexpected acknowledgement"},
      {"status", "auth", R"(["status","auth"])",
       "invalid request: session configuration rejected: unexpected acknowledgement"},
      {"status", "auth", R"({"status":"auth"})", "ok"},
      {"status", "1", R"({"status":1})", "invalid request: session configuration rejected: unexpected acknowledgement"},
      {"type", "x", "plain words", "message parse error: invalid session acknowledgement"},
      {"type", "x", R"({"type":"x"} trailing)", "message parse error: invalid session acknowledgement"},
      {"/bad~pointer", "x", R"({"a":1})", "invalid request: session configuration rejected: unexpected acknowledgement"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_text(ws_client::check_session_ack(c.frame, c.field, c.expected)), c.outcome) << c.frame;
  }
}

struct AckRun {
  std::string outcome;
  std::vector<std::string> sent;
  bool initial_left;
};

AckRun run_ack(std::vector<std::pair<std::chrono::milliseconds, ReadEvent>> frames, bool with_initial = true) {
  return async::testing::run_paused([](auto frames, bool with_initial) -> async::Task<AckRun> {
    const auto start = async::Clock::global().now();
    ScriptedSink sink(start);
    auto source = std::make_shared<ScriptedSource>();
    auto feeder = async::spawn([](auto source, auto frames, auto start) -> async::Task<void> {
      for (auto& [at, event] : frames) {
        co_await async::sleep_until(start + at);
        source->push(std::move(event));
      }
    }(source, std::move(frames), start));
    std::optional<Message> initial;
    if (with_initial) initial = Message::text("hello");
    auto outcome = co_await ws_client::acknowledge_session(sink, *source, initial, "type", "session.configured");
    co_return AckRun{outcome_text(outcome), sink.log(), initial.has_value()};
  }(std::move(frames), with_initial));
}

TEST(SessionAck, AnswersPingsSkipsBinaryAndFailsOnClose) {
  auto accepted = run_ack({{0ms, ReadEvent::of(Message::ping("p1"))},
                           {0ms, ReadEvent::of(Message::binary("b"))},
                           {0ms, ReadEvent::of(Message::pong("x"))},
                           {100ms, ReadEvent::of(Message::text(R"({"type":"session.configured"})"))}});
  EXPECT_EQ(accepted.outcome, "ok");
  EXPECT_EQ(accepted.sent, (std::vector<std::string>{"text:hello@0", "pong:p1@0"}));
  EXPECT_FALSE(accepted.initial_left);  // sent once, never again by the send loop

  for (auto close : {Message::close(CloseFrame{1000, "bye"}), Message::close()}) {
    EXPECT_EQ(run_ack({{0ms, ReadEvent::of(close)}}).outcome,
              "invalid request: connection closed before session acknowledgement");
  }
  EXPECT_EQ(run_ack({{0ms, ReadEvent::ended()}}).outcome,
            "invalid request: connection closed before session acknowledgement");
  EXPECT_EQ(run_ack({{0ms, ReadEvent::failed({ws_client::TransportError::Kind::io, "reset"})}}).outcome, "reset");
}

TEST(SessionAck, WaitsTenSeconds) {
  EXPECT_EQ(run_ack({{9900ms, ReadEvent::of(Message::text(R"({"type":"session.configured"})"))}}).outcome, "ok");
  EXPECT_EQ(run_ack({{11000ms, ReadEvent::of(Message::text(R"({"type":"session.configured"})"))}}).outcome,
            "timeout error");
  EXPECT_EQ(run_ack({}, false).outcome, "timeout error");
}

}  // namespace
