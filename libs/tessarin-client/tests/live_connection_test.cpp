#include "tessarin-client/live_connection.hpp"

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/testing.hpp"

namespace {

using namespace std::chrono_literals;
namespace tc = tessarin_client;
namespace ti = tessarin_interface;
using ws_client::Message;
using ws_client::ReadEvent;

// A read half that plays a fixed list of frames, then waits until released, then ends.
class PlayedSource final : public ws_client::WsSource {
 public:
  explicit PlayedSource(std::vector<ReadEvent> events) {
    auto [tx, rx] = async::mpsc_unbounded<ReadEvent>();
    for (auto& e : events) (void)tx.try_send(std::move(e));
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  void release() { tx_.reset(); }
  async::Task<ReadEvent> next() override {
    auto e = co_await rx_->recv();
    co_return e ? std::move(*e) : ReadEvent::ended();
  }

 private:
  std::optional<async::MpscSender<ReadEvent>> tx_;
  std::optional<async::MpscReceiver<ReadEvent>> rx_;
};

struct Side {
  std::shared_ptr<PlayedSource> source;
  std::optional<async::MpscSender<ws_client::WsClientError>> errors;
  std::optional<async::OneshotReceiver<ws_client::EndSignal>> end;
  std::optional<tc::LiveResponseStream> stream;
};

// Text "a b" parses into one Results per word; "none" into nothing; "m" into a Metadata.
std::vector<ti::StreamResponse> parse(std::string_view text) {
  std::vector<ti::StreamResponse> out;
  if (text == "m") return {ti::TerminalResponse{"r", "", 0, 1}};
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(at, end - at));
    at = end + 1;
    if (word == "none") continue;
    ti::TranscriptResponse r;
    r.channel.alternatives.push_back({word, {}, 1.0, {}});
    r.channel_index = {0, 1};
    out.emplace_back(std::move(r));
  }
  return out;
}

Side make_side(std::vector<ReadEvent> events, bool released = true) {
  Side side;
  side.source = std::make_shared<PlayedSource>(std::move(events));
  if (released) side.source->release();
  auto [err_tx, err_rx] = async::mpsc_unbounded<ws_client::WsClientError>();
  auto [end_tx, end_rx] = async::oneshot<ws_client::EndSignal>();
  side.errors.emplace(std::move(err_tx));
  side.end.emplace(std::move(end_rx));
  side.stream.emplace(ws_client::WsItemStream(side.source, std::move(err_rx), std::move(end_tx)), parse);
  side.errors.reset();  // no send loop behind these tests
  return side;
}

std::string describe(const tc::LiveResult& r) {
  if (!r) return "err:" + r.error().to_string();
  if (auto* t = std::get_if<ti::TranscriptResponse>(&*r)) {
    return t->channel.alternatives.at(0).transcript + "@" + std::to_string(t->channel_index.at(0)) + "/" +
           std::to_string(t->channel_index.at(1));
  }
  return "other";
}

TEST(LiveResponseStream, FlattensEachFrameBeforeReadingTheNext) {
  auto out = async::testing::run_paused([]() -> async::Task<std::vector<std::string>> {
    auto side = make_side({ReadEvent::of(Message::text("a b")), ReadEvent::of(Message::binary("x")),
                           ReadEvent::of(Message::text("none")), ReadEvent::of(Message::text("m")),
                           ReadEvent::of(Message::close(ws_client::CloseFrame{1011, "bye"}))});
    std::vector<std::string> items;
    while (auto item = co_await side.stream->next()) items.push_back(describe(*item));
    co_return items;
  }());
  EXPECT_EQ(out, (std::vector<std::string>{"a@0/1", "b@0/1", "other", "err:remote closed websocket with code 1011: bye"}));
}

TEST(TwoChannels, InterleavesSamplesAndPadsTheShorterChannel) {
  EXPECT_EQ(tc::interleave_two_channels(std::string("\x01\x02\x03\x04", 4), std::string("\x0a\x0b", 2)),
            std::string("\x01\x02\x0a\x0b\x03\x04\x00\x00", 8));
  EXPECT_EQ(tc::interleave_two_channels(std::string("\x01\x02\x09", 3), ""), std::string("\x01\x02\x00\x00", 4));
  EXPECT_EQ(tc::interleave_two_channels("", ""), "");
}

// A reused buffer holds the new chunk only, whatever longer chunk it held before.
TEST(TwoChannels, InterleavingIntoAReusedBufferReplacesItsContent) {
  std::string out(64, '\x7f');
  tc::interleave_two_channels_into(std::string("\x01\x02", 2), std::string("\x0a\x0b", 2), out);
  EXPECT_EQ(out, std::string("\x01\x02\x0a\x0b", 4));
  tc::interleave_two_channels_into("", "", out);
  EXPECT_EQ(out, "");
}

TEST(SplitForwarder, KeepsOrderFeedsBothAndPassesBackPressureOn) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto [in_tx, in_rx] = async::mpsc_bounded<tc::DualItem>(tc::kOutgoingQueueCapacity);
    auto [a_tx, a_rx] = async::mpsc_bounded<tc::OutgoingItem>(tc::kOutgoingQueueCapacity);
    auto [b_tx, b_rx] = async::mpsc_bounded<tc::OutgoingItem>(tc::kOutgoingQueueCapacity);
    auto chunk = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
    auto forwarder = async::spawn(tc::forward_split_channels(std::move(in_rx), std::move(a_tx), std::move(b_tx),
                                                             tc::binary_audio_message, tc::binary_audio_message));
    (void)in_tx.try_send(tc::AudioPair{chunk("L1"), chunk("R1")});
    (void)in_tx.try_send(tc::ControlMessage::KeepAlive);
    (void)in_tx.try_send(tc::AudioPair{chunk("L2"), chunk("R2")});
    co_await async::sleep(10ms);
    auto text = [](const tc::OutgoingItem& item) {
      if (auto* m = std::get_if<Message>(&item)) return m->payload;
      return std::string("control");
    };
    for (auto expected : {"L1", "control", "L2"}) EXPECT_EQ(text(*co_await a_rx.recv()), expected);
    for (auto expected : {"R1", "control", "R2"}) EXPECT_EQ(text(*co_await b_rx.recv()), expected);

    // Nobody reads the first connection: 32 wait there, one in the forwarder's hand, 32 in the input.
    std::size_t accepted = 0;
    for (int i = 0; i < 100; ++i) {
      if (in_tx.try_send(tc::AudioPair{chunk("L"), chunk("R")})) ++accepted;
      co_await async::sleep(1ms);
    }
    EXPECT_EQ(accepted, 2 * tc::kOutgoingQueueCapacity + 1);

    // The first connection's loop ends: the forwarder ends and the producer is refused.
    { auto gone = std::move(a_rx); }
    (void)co_await forwarder.join();
    EXPECT_FALSE(in_tx.try_send(tc::ControlMessage::Finalize));
  }());
}

TEST(SplitMerge, AlternatesStampsAndOutlivesOneSide) {
  auto out = async::testing::run_paused([]() -> async::Task<std::vector<std::string>> {
    auto first = make_side({ReadEvent::of(Message::text("a1 a2 a3")), ReadEvent::of(Message::text("m"))});
    auto second = make_side({ReadEvent::of(Message::text("b1")), ReadEvent::of(Message::text("b2"))});
    tc::MergedChannelStream merged(std::move(*first.stream), std::move(*second.stream));
    co_await async::sleep(10ms);  // both sides have items waiting
    std::vector<std::string> items;
    while (auto item = co_await merged.next()) items.push_back(describe(*item));
    co_return items;
  }());
  // Turns alternate while both have items; the rest of the first side follows in order.
  EXPECT_EQ(out, (std::vector<std::string>{"a1@0/2", "b1@1/2", "a2@0/2", "b2@1/2", "a3@0/2", "other"}));
}

TEST(SplitPair, TheFirstFailureAbandonsTheOtherConnect) {
  auto outcome = async::testing::run_paused([]() -> async::Task<std::pair<std::string, bool>> {
    auto finished = std::make_shared<bool>(false);
    auto slow = [](std::shared_ptr<bool> flag) -> async::Task<std::expected<int, ws_client::WsClientError>> {
      co_await async::sleep(5s);
      *flag = true;
      co_return 1;
    };
    auto failing = []() -> async::Task<std::expected<int, ws_client::WsClientError>> {
      co_await async::sleep(1s);
      co_return std::unexpected(ws_client::WsClientError{ws_client::WsClientError::InvalidRequest{"rejected"}});
    };
    auto pair = co_await tc::connect_split_pair(slow(finished), failing());
    co_await async::sleep(10s);
    co_return std::pair{pair ? std::string("ok") : pair.error().to_string(), *finished};
  }());
  EXPECT_EQ(outcome.first, "invalid request: rejected");
  EXPECT_FALSE(outcome.second);

  auto both = async::testing::run_paused([]() -> async::Task<bool> {
    auto ok = [](int v) -> async::Task<std::expected<int, ws_client::WsClientError>> { co_return v; };
    auto pair = co_await tc::connect_split_pair(ok(1), ok(2));
    co_return pair && pair->first == 1 && pair->second == 2;
  }());
  EXPECT_TRUE(both);
}

}  // namespace

#include "async/runtime.hpp"

namespace {

TEST(SplitMerge, WorksOnAThreadedRuntime) {
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  for (int round = 0; round < 20; ++round) {
    auto out = runtime.block_on([]() -> async::Task<std::vector<std::string>> {
      auto first = make_side({ReadEvent::of(Message::text("a1 a2"))});
      auto second = make_side({ReadEvent::of(Message::text("b1"))});
      tc::MergedChannelStream merged(std::move(*first.stream), std::move(*second.stream));
      std::vector<std::string> items;
      while (auto item = co_await merged.next()) items.push_back(describe(*item));
      co_return items;
    }());
    EXPECT_EQ(out.size(), 3u);
  }
}

}  // namespace
