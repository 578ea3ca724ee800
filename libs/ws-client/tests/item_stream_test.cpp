#include "ws-client/item_stream.hpp"

#include <gtest/gtest.h>

#include "async/task.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"
#include "scripted_socket.hpp"

namespace {

using namespace std::chrono_literals;
using ws_client::CloseFrame;
using ws_client::Message;
using ws_client::ReadEvent;
using ws_client::TransportError;
using ws_client::WsClientError;
using ws_client::testing::ScriptedSource;

WsClientError loop_error(std::string text) {
  return {WsClientError::Connection{TransportError{TransportError::Kind::io, std::move(text)}}};
}

struct Rig {
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  std::optional<async::MpscSender<WsClientError>> errors;
  async::OneshotReceiver<ws_client::EndSignal> end;
  ws_client::WsItemStream stream;

  static Rig make() {
    auto source = std::make_shared<ScriptedSource>();
    auto [err_tx, err_rx] = async::mpsc_unbounded<WsClientError>();
    auto [end_tx, end_rx] = async::oneshot<ws_client::EndSignal>();
    return Rig{source, std::move(err_tx), std::move(end_rx), ws_client::WsItemStream(source, std::move(err_rx), std::move(end_tx))};
  }
};

// Items as "text" or "err:<display>", until the end (at most 20).
async::Task<std::vector<std::string>> drain(ws_client::WsItemStream& stream) {
  std::vector<std::string> items;
  for (int i = 0; i < 20; ++i) {
    auto item = co_await stream.next();
    if (!item) break;
    items.push_back(*item ? **item : "err:" + item->error().to_string());
  }
  co_return items;
}

TEST(ItemStream, YieldsTextsAndEndsOnCloseOrFirstError) {
  struct Case {
    const char* name;
    std::vector<ReadEvent> socket;
    std::vector<std::string> loop_errors;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"texts in order, other kinds skipped, normal close",
       {ReadEvent::of(Message::text("abc")), ReadEvent::of(Message::text("")), ReadEvent::of(Message::binary("b")),
        ReadEvent::of(Message::ping("p")), ReadEvent::of(Message::pong("q")), ReadEvent::of(Message::text("d")),
        ReadEvent::of(Message::close(CloseFrame{1000, "bye"}))},
       {},
       {"abc", "", "d"}},
      {"close without a frame", {ReadEvent::of(Message::close())}, {}, {}},
      {"close 1011 with reason", {ReadEvent::of(Message::close(CloseFrame{1011, "x"}))}, {},
       {"err:remote closed websocket with code 1011: x"}},
      {"close 1001 counts as a failure", {ReadEvent::of(Message::close(CloseFrame{1001, "going away"}))}, {},
       {"err:remote closed websocket with code 1001: going away"}},
      {"close 1008 keeps its reason", {ReadEvent::of(Message::close(CloseFrame{1008, "policy: bad key"}))}, {},
       {"err:remote closed websocket with code 1008: policy: bad key"}},
      {"application code 4000, empty reason", {ReadEvent::of(Message::close(CloseFrame{4000, ""}))}, {},
       {"err:remote closed websocket with code 4000: "}},
      {"a queued error replaces the close", {ReadEvent::of(Message::close(CloseFrame{1000, ""}))}, {"send broke"},
       {"err:send broke"}},
      {"a text before a queued error comes first", {ReadEvent::of(Message::text("t"))}, {"send broke"},
       {"t", "err:send broke"}},
      {"only the first of two errors", {}, {"first", "second"}, {"err:first"}},
      {"a read error ends the stream",
       {ReadEvent::failed(TransportError{TransportError::Kind::io, "Connection reset by peer (os error 104)"}),
        ReadEvent::of(Message::text("late"))},
       {},
       {"err:Connection reset by peer (os error 104)"}},
  };
  for (const auto& c : cases) {
    auto capture = std::make_shared<base::log::CapturingSubscriber>();
    auto previous = base::log::set_subscriber(capture);
    auto [items, fired] = async::testing::run_paused([](const Case& c) -> async::Task<std::pair<std::vector<std::string>, bool>> {
      auto rig = Rig::make();
      for (const auto& event : c.socket) rig.source->push(event);
      for (const auto& text : c.loop_errors) (void)rig.errors->try_send(loop_error(text));
      auto items = co_await drain(rig.stream);
      auto again = co_await rig.stream.next();
      EXPECT_FALSE(again.has_value());
      auto signal = co_await rig.end.recv();
      co_return std::pair{items, signal.has_value()};
    }(c));
    base::log::set_subscriber(previous);
    EXPECT_EQ(items, c.expected) << c.name;
    EXPECT_TRUE(fired) << c.name;
    const bool read_error = std::string(c.name) == "a read error ends the stream";
    EXPECT_EQ(capture->contains("ws_receiver_failed"), read_error) << c.name;
  }
}

TEST(ItemStream, AfterTheSocketEndsItWaitsForTheSendLoop) {
  async::testing::run_paused([]() -> async::Task<void> {
    for (bool with_error : {false, true}) {
      auto rig = Rig::make();
      rig.source->end();
      auto pending = async::spawn(drain(rig.stream));
      co_await async::sleep(1s);
      EXPECT_FALSE(pending.is_finished());
      if (with_error) (void)rig.errors->try_send(loop_error("late failure"));
      rig.errors.reset();
      auto items = co_await pending.join();
      EXPECT_EQ(*items, with_error ? std::vector<std::string>{"err:late failure"} : std::vector<std::string>{});
    }
  }());
}

TEST(ItemStream, DroppedBeforeTheFirstPollDoesNotFireTheSignalButAfterItDoes) {
  async::testing::run_paused([]() -> async::Task<void> {
    {
      auto rig = Rig::make();
      { auto gone = std::move(rig.stream); }
      auto signal = co_await rig.end.recv();
      EXPECT_FALSE(signal.has_value());  // the sender went away unfired
    }
    {
      auto rig = Rig::make();
      rig.source->push(Message::text("a"));
      auto first = co_await rig.stream.next();
      EXPECT_EQ(**first, "a");
      { auto gone = std::move(rig.stream); }
      auto signal = co_await rig.end.recv();
      EXPECT_TRUE(signal.has_value());
    }
  }());
}

}  // namespace
