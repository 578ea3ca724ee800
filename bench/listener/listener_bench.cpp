// A live listener against a Deepgram-style websocket fake on 127.0.0.1: the latency from an audio frame
// handed to the listener to the words of the fake's answer reaching the transcript outlet, without the
// fake's own turn-around (p50/p99 counters); and the process CPU time per hour of streamed audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <actor/spawn.hpp>
#include <async/runtime.hpp>
#include <test-support/loopback_ws.hpp>

#include "listener/live_dispatch.hpp"

namespace {

using namespace std::chrono_literals;
using listener::ListenerArgs;
using listener::ListenerMsg;
using listener::ListenerRef;
using listener_core::ListenerAudioAck;
using Clock = std::chrono::steady_clock;

// Counts the words and segment changes that reach the outlet, with the time of the latest of each.
class CountingSink final : public listener::TranscriptSink {
 public:
  void emit_transcript_delta(const std::string&, transcript::TranscriptDelta d) override {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      words_ += d.new_words.size();
      words_at_ = now;
    }
    changed_.notify_all();
  }
  void emit_segment_delta(const std::string&, transcript::LiveTranscriptSegmentDelta) override {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      ++segment_deltas_;
      segments_at_ = now;
    }
    changed_.notify_all();
  }
  void emit_connection_error(const std::string&, std::string) override {}
  std::size_t words() const {
    std::lock_guard lock(mutex_);
    return words_;
  }
  // Once `words` words and `segment_deltas` segment changes have come: when the last of each came.
  std::pair<Clock::time_point, Clock::time_point> wait_for(std::size_t words, std::size_t segment_deltas) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [&] { return words_ >= words && segment_deltas_ >= segment_deltas; })) {
      throw std::runtime_error("no words from the listener");
    }
    return {words_at_, segments_at_};
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t words_ = 0;
  std::size_t segment_deltas_ = 0;
  Clock::time_point words_at_{};
  Clock::time_point segments_at_{};
};

struct Idle : actor::Actor<std::monostate, std::monostate, std::monostate> {
  async::Task<actor::Result<std::monostate>> on_start(actor::ActorRef<std::monostate>, std::monostate) override {
    co_return std::monostate{};
  }
  async::Task<actor::Result<>> handle(actor::ActorRef<std::monostate>, std::monostate, std::monostate&) override {
    co_return actor::Result<>{};
  }
};

// Answer `n`: two words a second; with `pauses`, a 4 s pause after every tenth answer, so the words
// form segments of about twenty (without, one segment of the whole window: a monologue).
std::string results(std::size_t n, bool pauses = false) {
  const double start = static_cast<double>(n) + (pauses ? static_cast<double>(n / 10) * 4.0 : 0.0);
  auto word = [](const std::string& w, double at) {
    return R"({"word":")" + w + R"(","start":)" + std::to_string(at) + R"(,"end":)" + std::to_string(at + 0.2) +
           R"(,"confidence":0.9})";
  };
  return R"({"type":"Results","start":)" + std::to_string(start) +
         R"(,"duration":0.5,"is_final":true,"speech_final":true,"from_finalize":false,)" +
         R"("channel":{"alternatives":[{"transcript":"one two","words":[)" + word("one", start) + "," +
         word("two", start + 0.25) + R"(],"confidence":0.9}]},)" +
         R"("metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u"},)" +
         R"("channel_index":[0,1]})";
}

struct Session {
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  test_support::LoopbackWsServer server{{}, [](std::size_t, const auto&) { return test_support::UpgradeAnswer{}; }};
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::optional<actor::ActorRef<std::monostate>> parent;
  std::optional<ListenerRef> listener;

  Session() {
    auto spawned = runtime.block_on([](Session& s) -> async::Task<listener_core::SpawnResult<ListenerRef>> {
      auto idle = co_await actor::spawn(std::nullopt, Idle{}, std::monostate{});
      s.parent = idle->actor;
      listener_core::SessionChildren children;
      listener::install_live_listener(children, listener::live_stream_starter({}),
                                      [sink = s.sink](const ListenerArgs&) -> std::shared_ptr<listener::TranscriptSink> {
                                        return sink;
                                      });
      ListenerArgs args;
      args.name = "listener_bench";
      args.session_id = "bench";
      args.base_url = s.server.url("/v1");
      args.model = "nova-3";
      args.onboarding = true;  // one channel
      args.start_offset_secs = 0;
      args.transcription_mode = listener_core::TranscriptionMode::live;
      args.listener_shared = std::make_shared<listener_core::ListenerShared>();
      auto listener = co_await children.spawn_listener(*s.parent, std::move(args));
      co_return listener;
    }(*this));
    if (!spawned) throw std::runtime_error(spawned.error().to_string());
    listener.emplace(*spawned);
  }
  ~Session() {
    runtime.block_on([](ListenerRef l) -> async::Task<void> { (void)co_await l.stop_and_wait(std::nullopt, 20s); }(*listener));
  }

  // Hands one frame to the listener, offering it again while the audio queue is full.
  void send(const std::vector<std::uint8_t>& frame) {
    for (;;) {
      auto ack = runtime.block_on([](ListenerRef l, std::vector<std::uint8_t> pcm) -> async::Task<ListenerAudioAck> {
        auto build = [&](actor::ReplyPort<ListenerAudioAck> port) {
          return ListenerMsg{listener_core::ListenerAudio{std::move(pcm), std::move(port)}};
        };
        auto reply = co_await l.call<ListenerAudioAck>(build, 1s);
        co_return reply ? *reply : ListenerAudioAck::ChannelClosed;
      }(*listener, frame));
      if (ack == ListenerAudioAck::Accepted) return;
      if (ack != ListenerAudioAck::Backpressure) throw std::runtime_error("listener refused audio");
      std::this_thread::sleep_for(1ms);
    }
  }
};

std::vector<std::uint8_t> speech_frame() {
  std::vector<std::uint8_t> frame(3200);  // 100 ms of 16 kHz 16-bit mono at speech level
  for (std::size_t i = 0; i + 1 < frame.size(); i += 2) {
    const auto v = static_cast<std::uint16_t>((i / 2) % 2 ? 3000 : -3000);
    frame[i] = v & 0xff;
    frame[i + 1] = v >> 8;
  }
  return frame;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Frame handed to the listener until the fake has read it (A), plus the fake's start of writing its
// answer until the words reach the outlet (B). Left out: the fake's turn-around, and the benchmark
// thread's own wake-ups (the fake and the outlet take the times themselves). The segment change of an
// answer (every answer changes one) follows its words: `to_segments` is B up to that change.
// Argument 0: a monologue; 1: speech with pauses.
void BM_FrameToWordsLatency(benchmark::State& state) {
  const bool pauses = state.range(0) == 1;
  Session s;
  const auto frame = speech_frame();
  std::vector<double> micros, to_fake, to_words, to_segments;
  std::size_t frames = 0;
  std::size_t answers = 0;
  auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.send(frame);
    if (!s.server.wait_for_received(++frames)) throw std::runtime_error("the fake did not get the frame");
    const auto received = s.server.received_times().at(frames - 1);
    const auto before = s.sink->words();
    s.server.send({test_support::FakeFrame::text(results(answers++, pauses))});
    const auto [words_at, segments_at] = s.sink->wait_for(before + 1, answers);
    const auto written = s.server.sent_times().at(answers - 1);
    const auto a = received - t0;
    const auto b = words_at - written;
    micros.push_back(us(a + b));
    to_fake.push_back(us(a));
    to_words.push_back(us(b));
    to_segments.push_back(us(segments_at - written));
    state.SetIterationTime(us(a + b) / 1e6);
  }
  state.counters["p50_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
  // The two halves: frame handed over to the fake's receipt, the fake's answer to the words.
  state.counters["to_fake_p50_us"] = percentile(to_fake, 0.5);
  state.counters["to_words_p50_us"] = percentile(to_words, 0.5);
  state.counters["to_segments_p50_us"] = percentile(to_segments, 0.5);
  state.counters["to_segments_p99_us"] = percentile(to_segments, 0.99);
  // The transcript window grows by two words an answer (to about 4,000): the first and last tenth
  // show what the window's size adds.
  const auto tenth = micros.size() / 10;
  state.counters["first_tenth_p50_us"] = percentile({micros.begin(), micros.begin() + tenth}, 0.5);
  state.counters["last_tenth_p50_us"] = percentile({micros.end() - tenth, micros.end()}, 0.5);
}
BENCHMARK(BM_FrameToWordsLatency)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Five minutes of audio (3,000 frames of 100 ms) with an answer every second, scaled to an hour.
// The process CPU includes the in-process fake.
void BM_CpuPerHourOfAudio(benchmark::State& state) {
  for (auto _ : state) {
    Session s;
    const auto frame = speech_frame();
    const double cpu0 = process_cpu_seconds();
    constexpr std::size_t kFrames = 3000;
    for (std::size_t i = 1; i <= kFrames; ++i) {
      s.send(frame);
      if (i % 10 == 0) {
        s.server.wait_for_received(i);
        s.server.send({test_support::FakeFrame::text(results(i))});
      }
    }
    s.server.wait_for_received(kFrames);
    const double cpu = process_cpu_seconds() - cpu0;
    state.counters["cpu_s_per_audio_hour"] = cpu * 12.0;
  }
}
BENCHMARK(BM_CpuPerHourOfAudio)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
