#include "tessarin-client/adapter/argmax/progressive.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "async/runtime.hpp"
#include "async/select.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"
#include "float_wav.hpp"
#include "log_capture.hpp"
#include "test-support/loopback_ws.hpp"
#include "test-support/scoped_env.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace ti = tessarin_interface;
namespace am = tessarin_client::argmax;
namespace events = tessarin_interface::batch_stream_event;
using tessarin_client::SttClientError;
using tessarin_client::testing::write_float_wav;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;
using namespace std::chrono_literals;

TEST(ArgmaxProgressive, ChunksAreWholeFramesOfAtMost256KiB) {
  const std::tuple<std::uint32_t, std::uint64_t, std::uint64_t, std::uint64_t> cases[] = {
      {16000, 1, 500, 16000},  {44100, 2, 500, 88200}, {48000, 2, 500, 96000}, {48000, 8, 500, 262144},
      {96000, 6, 500, 262140}, {44100, 1, 1, 90},      {16000, 1, 0, 2},       {44100, 2, 0, 4},
      {16000, 0, 500, 16000},  {0, 1, 500, 2},         {4'000'000'000u, 2, ~0ull, 262144},
  };
  for (const auto& [rate, channels, ms, bytes] : cases) {
    EXPECT_EQ(am::progressive_chunk_bytes(rate, channels, ms), bytes) << rate << " " << channels << " " << ms;
  }
}

// The paced source's messages with the project time each was handed out at, from the first.
struct Sent {
  std::vector<std::string> messages;  // "binary:<size>" or the text
  std::vector<async::Duration> at;
};

async::Task<Sent> drain(std::unique_ptr<ws_client::OutgoingStream> audio, bool cancel_one = false) {
  Sent sent;
  const auto start = async::Clock::global().now();
  while (true) {
    if (cancel_one && sent.messages.size() == 1) {
      cancel_one = false;
      auto raced = co_await async::select(audio->next(), async::sleep(5ms));  // loses: takes nothing
      EXPECT_EQ(raced.index(), 1u);
    }
    auto message = co_await audio->next();
    if (!message) break;
    sent.messages.push_back(message->kind == ws_client::Message::Kind::binary ? "binary:" + std::to_string(message->payload.size())
                                                                             : message->payload);
    sent.at.push_back(async::Clock::global().now() - start);
  }
  co_return sent;
}

TEST(ArgmaxProgressive, TheSpoolGoesOutPacedThenFinalize) {
  test_support::TempDir dir;
  const auto finalize = ws_client::Message::text(R"({"type":"Finalize"})");
  const auto spool = am::spool_linear16_audio(write_float_wav(dir.path() / "a.wav", 1, 16000, std::vector<float>(19200, 0.1f)), true);
  ASSERT_TRUE(spool);
  auto paced = async::testing::run_paused(drain(am::paced_spool_audio(spool->file, 16000, 20ms, finalize), true));
  EXPECT_EQ(paced.messages, (std::vector<std::string>{"binary:16000", "binary:16000", "binary:6400", R"({"type":"Finalize"})"}));
  EXPECT_EQ(paced.at, (std::vector<async::Duration>{0ms, 20ms, 40ms, 40ms}));

  // A spool that ends on a chunk boundary gives no empty chunk; no pause without an interval.
  const auto exact = am::spool_linear16_audio(write_float_wav(dir.path() / "b.wav", 1, 16000, std::vector<float>(16000, 0.1f)), true);
  auto unpaced = async::testing::run_paused(drain(am::paced_spool_audio(exact->file, 16000, 0ms, finalize)));
  EXPECT_EQ(unpaced.messages, (std::vector<std::string>{"binary:16000", "binary:16000", R"({"type":"Finalize"})"}));
  EXPECT_EQ(unpaced.at.back(), 0ms);
}

class ArgmaxRun : public CaptureLog {
 protected:
  void SetUp() override {
    CaptureLog::SetUp();
    std::filesystem::create_directory(tmp_);
    env_.set("TMPDIR", tmp_.string());
  }
  async::JoinHandle<std::expected<tessarin_client::BatchEventStreamPtr, SttClientError>> start(
      std::string base, std::filesystem::path file, std::optional<am::ProgressivePacing> pacing = am::ProgressivePacing{500, 0}) {
    ti::ListenParams params;
    params.model = "am-parakeet-v2";
    return async::spawn(runtime_.executor(),
                        am::start_argmax_progressive_batch(std::move(base), "k", params, std::move(file), pacing));
  }
  std::expected<tessarin_client::BatchEventStreamPtr, SttClientError> finish(
      async::JoinHandle<std::expected<tessarin_client::BatchEventStreamPtr, SttClientError>>& handle) {
    return std::move(*runtime_.block_on(handle.join()));
  }
  void wait_for(std::string_view name, std::size_t n) const {
    for (int i = 0; i < 10000 && count(name) < n; ++i) std::this_thread::sleep_for(1ms);
  }

  test_support::TempDir dir_;
  std::filesystem::path tmp_ = dir_.path() / "tmp";
  test_support::ScopedEnv env_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

std::string results(double start, double duration, std::optional<double> word_end) {
  std::string words = word_end ? R"({"word":"w","start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(*word_end) +
                                     R"(,"confidence":1,"speaker":null,"punctuated_word":null,"language":null})"
                               : "";
  return R"({"type":"Results","start":)" + std::to_string(start) + R"(,"duration":)" + std::to_string(duration) +
         R"(,"is_final":true,"speech_final":true,"from_finalize":true,"channel":{"alternatives":[{"transcript":"w","words":[)" +
         words + R"(],"confidence":1,"languages":[]}]},"metadata":{"request_id":"r","model_info":{"name":"n","version":"v",)"
         R"("arch":"a"},"model_uuid":"u"},"channel_index":[0,1]})";
}

TEST_F(ArgmaxRun, StreamsTheRecordingAndTurnsEveryResponseIntoAnEvent) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  // 60 s at 8 kHz mono: 120 chunks of 8000 bytes.
  const auto wav = write_float_wav(dir_.path() / "a.wav", 1, 8000, std::vector<float>(480000, 0.25f));
  auto handle = start(server.url("/v1"), wav);
  auto stream = finish(handle);
  ASSERT_TRUE(stream) << stream.error().to_string();
  ASSERT_TRUE(server.wait_for_received(121));
  const auto received = server.received();
  for (std::size_t i = 0; i < 120; ++i) {
    ASSERT_EQ(received[i].kind, "binary") << i;
    ASSERT_EQ(received[i].payload.size(), 8000u) << i;
  }
  EXPECT_EQ(received[0].payload.substr(0, 2), std::string("\x00\x20", 2));  // 0.25 as linear16, low byte first
  EXPECT_EQ(received[120].payload, R"({"type":"Finalize"})");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("authorization"), "Token k");
  EXPECT_EQ(request.header("user-agent"), "ws-client/0.1.0");
  EXPECT_EQ(request.target.rfind("/v1/listen?provider=argmax&model=am-parakeet-v2&channels=1&sample_rate=8000&", 0), 0u)
      << request.target;

  server.send({FakeFrame::text(results(10, 5, 16)), FakeFrame::text(results(10, 2, std::nullopt)),
               FakeFrame::text(R"({"type":"Metadata","request_id":"r","created":"c","duration":60,"channels":1})"),
               FakeFrame::text(R"({"type":"overloaded","message":"busy"})"), FakeFrame::text("garbage"),
               FakeFrame::close(1000, "")});
  std::vector<std::string> items;
  runtime_.block_on([](tessarin_client::BatchEventStream& s, std::vector<std::string>& out) -> async::Task<void> {
    while (auto item = co_await s.next()) {
      if (!*item) {
        out.push_back("error:" + item->error().message);
      } else if (const auto* seg = std::get_if<events::Segment>(&**item)) {
        out.push_back("segment:" + std::to_string(seg->percentage));
      } else if (std::holds_alternative<events::Terminal>(**item)) {
        out.push_back("terminal");
      } else if (const auto* e = std::get_if<events::Error>(&**item)) {
        out.push_back("error-event:" + e->error_message);
      }
    }
  }(**stream, items));
  EXPECT_EQ(items, (std::vector<std::string>{"segment:" + std::to_string(16.0 / 60), "segment:0.200000", "terminal",
                                             "error-event:overloaded: busy"}));
  stream->reset();
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(ArgmaxRun, ThreeRefusedConnectsEndTheRunWithoutAStream) {
  async::testing::PausedClock paused;
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer::refuse(503, "busy"); });
  const auto wav = write_float_wav(dir_.path() / "a.wav", 2, 16000, std::vector<float>(3200, 0.1f));
  auto handle = start(server.url(), wav, std::nullopt);
  for (std::size_t failed = 1; failed <= 2; ++failed) {
    wait_for("connect_async_failed", failed);
    if (!test_support::advance_clock_when_armed()) ADD_FAILURE() << "no retry pause";
  }
  auto stream = finish(handle);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, SttClientError::Kind::WebSocket);
  EXPECT_NE(stream.error().message.find("503"), std::string::npos) << stream.error().message;
  const auto times = server.request_times();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(times[1] - times[0], 750ms);
  EXPECT_EQ(times[2] - times[1], 750ms);
  EXPECT_EQ(count("connect_async"), 3u);
  EXPECT_EQ(count("connect_async_failed"), 3u);
  EXPECT_NE(server.requests().at(0).target.find("channels=2&sample_rate=16000"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(ArgmaxRun, ABadBaseOrAnEmptyRecordingFailsBeforeAnyConnection) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  const auto empty = write_float_wav(dir_.path() / "empty.wav", 1, 16000, {});
  auto none = start(server.url(), empty);
  EXPECT_EQ(finish(none).error().to_string(), "audio processing error: audio file contains no samples");
  const auto wav = write_float_wav(dir_.path() / "a.wav", 1, 16000, std::vector<float>(100, 0.1f));
  for (std::string base : {"http://[bad", "not a url", ""}) {
    auto bad = start(base, wav);
    EXPECT_EQ(finish(bad).error().to_string(), "audio processing error: invalid api_base URL") << base;
  }
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
