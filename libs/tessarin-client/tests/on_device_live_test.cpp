// The on-device live streams on the paused clock with scripted engines: the ticks, the finalize order,
// the echo rule, the conversions, failures, and this platform's refusals. The task takes its three
// sources in a random order when several are ready, so the tests let it take each input in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "async/clock.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"
#include "tessarin-client/local_apple_speech_live.hpp"
#include "tessarin-client/local_sorvel_live.hpp"
#include "transcribe-sorvel/fake_engine.hpp"
#include "transcribe-speechanalyzer/fake_engine.hpp"

namespace {

namespace ti = tessarin_interface;
namespace odl = tessarin_client::on_device_live;
namespace sorvel = tessarin_client::local_sorvel_live;
namespace apple = tessarin_client::local_apple_speech_live;
using tessarin_client::AudioChunk;
using tessarin_client::AudioPair;
using tessarin_client::ControlMessage;
using tessarin_client::DualItem;
using tessarin_client::SingleItem;
using transcribe_sorvel::FakeSorvelEngine;
using transcribe_sorvel::SorvelModel;
using transcribe_sorvel::SorvelSegment;
using transcribe_speechanalyzer::AppleSpeechSegment;
using transcribe_speechanalyzer::FakeAppleSpeechEngine;
using namespace std::chrono_literals;

AudioChunk pcm(std::size_t samples, std::int16_t value = 1000) {
  std::string bytes;
  for (std::size_t i = 0; i < samples; ++i) {
    bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(value) & 0xFF));
    bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(value) >> 8));
  }
  return std::make_shared<const std::string>(std::move(bytes));
}

// Results as short texts: "<transcript>@<start>+<duration>[<channel index>]" or the error's text.
std::string describe(const odl::BridgeResult& item) {
  if (!item) return item.error().to_string();
  const auto& r = std::get<ti::TranscriptResponse>(*item);
  char times[64];
  std::snprintf(times, sizeof times, "@%.3g+%.3g[%d]", r.start, r.duration, r.channel_index.at(0));
  return r.channel.alternatives.at(0).transcript + times;
}

// Sends one input item (named first: a temporary inside co_await is what g++ 12 mishandles).
template <class Item, class Value>
async::Task<void> put(const async::MpscSender<Item>& tx, Value value) {
  Item item(std::move(value));
  auto sending = tx.send(std::move(item));
  (void)co_await std::move(sending);
}

async::Task<std::vector<std::string>> collect(async::MpscReceiver<odl::BridgeResult>& results) {
  std::vector<std::string> out;
  while (auto item = co_await results.recv()) out.push_back(describe(*item));
  co_return out;
}

// A Sorvel engine that answers every call with one segment naming the call.
struct ScriptedSorvel {
  FakeSorvelEngine engine;
  std::vector<std::string> log;  // "append <channel> <samples>", "finish <channel>"
  std::mutex mutex;
  ScriptedSorvel() {
    engine.on_live_append = [this](auto&, std::vector<float> samples, int channel) {
      std::lock_guard lock(mutex);
      log.push_back("append " + std::to_string(channel) + " " + std::to_string(samples.size()));
      return std::vector<SorvelSegment>{{channel == 1 ? "system" : "mic", " a" + std::to_string(channel) + "  x ", true}};
    };
    engine.on_live_finish = [this](auto&, int channel) {
      std::lock_guard lock(mutex);
      log.push_back("finish " + std::to_string(channel));
      return std::vector<SorvelSegment>{{"mic", "f" + std::to_string(channel), true}};
    };
  }
};

TEST(OnDeviceLive, SamplesAndTheEchoRule) {
  EXPECT_EQ(odl::pcm16_to_samples(std::string("\x01\x00\x07", 3)), std::vector<float>{1.0f / 32767.0f});
  EXPECT_LT(odl::pcm16_to_samples(std::string("\x00\x80", 2)).at(0), -1.0f);

  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  auto speaker = [&](std::size_t n, float rms) {
    std::vector<float> s(n);
    for (auto& v : s) v = uniform(random) * rms * std::sqrt(3.0f);  // uniform noise of that RMS
    return s;
  };
  auto delayed = [](const std::vector<float>& s, std::size_t lag) {
    std::vector<float> mic(s.size(), 0.0f);
    for (std::size_t i = lag; i < s.size(); ++i) mic[i] = s[i - lag];
    return mic;
  };
  const auto loud = speaker(1600, 0.1f);
  EXPECT_TRUE(odl::echo_dominates(delayed(loud, 800), loud));  // 50 ms behind the speaker
  EXPECT_TRUE(odl::echo_dominates(loud, loud));
  const auto quiet = speaker(1600, 0.005f);
  EXPECT_FALSE(odl::echo_dominates(delayed(quiet, 800), quiet));
  const auto short_chunk = speaker(511, 0.1f);
  EXPECT_FALSE(odl::echo_dominates(short_chunk, short_chunk));
  EXPECT_FALSE(odl::echo_dominates(speaker(1600, 0.1f), loud));  // someone else talking
  EXPECT_FALSE(odl::echo_dominates(std::vector<float>(1600, 0.0f), loud));
}

TEST(OnDeviceLive, SorvelTicksBufferAndFinalizeInOrder) {
  ScriptedSorvel fake;
  auto outcome = async::testing::run_paused([](ScriptedSorvel& fake) -> async::Task<std::vector<std::string>> {
    auto [tx, rx] = async::mpsc_bounded<SingleItem>(16);
    auto stream = sorvel::spawn_single_stream(fake.engine, {"h"}, SorvelModel::parakeet_streaming, 1, std::move(rx));
    co_await async::sleep(1ms);  // the first tick, at once, finds nothing
    auto input1 = pcm(400);
    co_await put(tx, std::move(input1));
    co_await async::sleep(300ms);                // one tick: 400 samples (25 ms, shown as 50 ms)
    co_await async::sleep(300ms);                // nothing buffered: no call
    AudioChunk input2 = std::make_shared<const std::string>("\x05\x00\x09", 3);  // three bytes: one sample
    co_await put(tx, std::move(input2));
    auto input3 = ControlMessage::KeepAlive;
    co_await put(tx, std::move(input3));
    auto input4 = ControlMessage::Finalize;
    co_await put(tx, std::move(input4));
    auto input5 = pcm(100);            // never read
    co_await put(tx, std::move(input5));
    co_return co_await collect(stream.results);
  }(fake));
  EXPECT_EQ(outcome, (std::vector<std::string>{"a1 x@0+0.05[1]", "a1 x@0.025+0.05[1]", "f1@0.0251+0.05[0]"}));
  EXPECT_EQ(fake.log, (std::vector<std::string>{"append 1 400", "append 1 1", "finish 1"}));
  EXPECT_EQ(fake.engine.calls(), (std::vector<std::string>{"live_append", "live_append", "live_finish", "live_close"}));
}

TEST(OnDeviceLive, TwoChannelsFinalizeFlushesBothThenFinishesBoth) {
  ScriptedSorvel fake;
  auto outcome = async::testing::run_paused([](ScriptedSorvel& fake) -> async::Task<std::vector<std::string>> {
    auto [tx, rx] = async::mpsc_bounded<DualItem>(16);
    auto stream = sorvel::spawn_dual_stream(fake.engine, {"h"}, SorvelModel::parakeet_streaming, std::move(rx));
    auto input6 = AudioPair{pcm(160), pcm(320)};
    co_await put(tx, std::move(input6));
    co_await async::sleep(1ms);  // the task takes the pair before the close channel is looked at
    auto close = stream.close;
    co_await odl::finalize_bridge_stream(close);  // the close channel, not a control item
    co_return co_await collect(stream.results);
  }(fake));
  EXPECT_EQ(fake.log, (std::vector<std::string>{"append 0 160", "append 1 320", "finish 0", "finish 1"}));
  EXPECT_EQ(outcome, (std::vector<std::string>{"a0 x@0+0.05[0]", "a1 x@0+0.05[1]", "f0@0.01+0.05[0]", "f1@0.02+0.05[0]"}));
  EXPECT_EQ(fake.engine.calls().back(), "live_close");
}

TEST(OnDeviceLive, FailuresAndEnds) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  auto run = [](ScriptedSorvel& fake, std::vector<SingleItem> items, bool end_input) {
    return async::testing::run_paused(
        [](ScriptedSorvel& fake, std::vector<SingleItem> items, bool end_input) -> async::Task<std::vector<std::string>> {
          auto [tx, rx] = async::mpsc_bounded<SingleItem>(16);
          auto stream = sorvel::spawn_single_stream(fake.engine, {"h"}, SorvelModel::parakeet_streaming, 0, std::move(rx));
          co_await async::sleep(1ms);  // past the first tick, which comes at once
          for (auto& item : items) co_await put(tx, std::move(item));
          std::optional<async::MpscSender<SingleItem>> held(std::move(tx));
          if (end_input) held.reset();
          auto results = co_await collect(stream.results);
          co_return results;
        }(fake, std::move(items), end_input));
  };
  // A finish that fails: delivered last, logged, and the session still closed.
  ScriptedSorvel failing_finish;
  failing_finish.engine.on_live_finish = [](auto&, int) {
    return std::expected<std::vector<SorvelSegment>, transcribe_sorvel::SorvelError>(
        std::unexpected(transcribe_sorvel::SorvelError::unsupported_platform()));
  };
  EXPECT_EQ(run(failing_finish, {pcm(16), ControlMessage::CloseStream}, false),
            (std::vector<std::string>{"a0 x@0+0.05[0]", "sorvel_live_finalize_failed: Sorvel is only available on macOS Apple Silicon"}));
  EXPECT_EQ(failing_finish.engine.calls(), (std::vector<std::string>{"live_append", "live_finish", "live_close"}));
  EXPECT_TRUE(capture->contains("sorvel_live_finalize_failed"));

  // An input that ends: closed without finishing, the buffered audio dropped.
  ScriptedSorvel ended;
  EXPECT_TRUE(run(ended, {pcm(16)}, true).empty());
  EXPECT_EQ(ended.engine.calls(), std::vector<std::string>{"live_close"});

  // An append that fails on a tick: the last item, no close.
  FakeSorvelEngine refusing;
  auto refused = async::testing::run_paused([](FakeSorvelEngine& engine) -> async::Task<std::vector<std::string>> {
    auto [tx, rx] = async::mpsc_bounded<DualItem>(16);
    auto stream = sorvel::spawn_dual_stream(engine, {"h"}, SorvelModel::parakeet_streaming, std::move(rx));
    auto input7 = AudioPair{pcm(16), pcm(16)};
    co_await put(tx, std::move(input7));
    auto results = co_await collect(stream.results);
    co_return results;
  }(refusing));
  EXPECT_EQ(refused, std::vector<std::string>{"sorvel_live_append_failed: Sorvel is only available on macOS Apple Silicon"});
  EXPECT_EQ(refusing.calls(), std::vector<std::string>{"live_append"});  // the speaker is never flushed
  base::log::set_subscriber(previous);
}

TEST(OnDeviceLive, SorvelSegmentsBecomeResults) {
  auto r = std::get<ti::TranscriptResponse>(
      sorvel::segment_response({"system", "  two   words ", false}, SorvelModel::omnilingual, 1.0, 0.25));
  EXPECT_EQ(r.channel.alternatives.at(0).transcript, "two words");
  EXPECT_EQ(r.channel_index, (std::vector<std::int32_t>{1, 2}));
  EXPECT_FALSE(r.is_final);
  EXPECT_FALSE(r.from_finalize);
  const auto& words = r.channel.alternatives.at(0).words;
  ASSERT_EQ(words.size(), 2u);
  EXPECT_DOUBLE_EQ(words[0].start, 1.0);
  EXPECT_DOUBLE_EQ(words[0].end, 1.125);
  EXPECT_DOUBLE_EQ(words[1].start, 1.125);
  EXPECT_DOUBLE_EQ(words[1].end, 1.2);
  EXPECT_EQ(r.metadata.model_info.name, "sorvel-omnilingual");
  EXPECT_EQ(r.metadata.model_info.arch, "sorvel");
  auto empty = std::get<ti::TranscriptResponse>(sorvel::segment_response({"mic", " \t ", true}, SorvelModel::omnilingual, 0, 0));
  EXPECT_TRUE(empty.channel.alternatives.at(0).words.empty());
  EXPECT_DOUBLE_EQ(empty.duration, 0.05);
}

TEST(OnDeviceLive, AppleSpeechSegmentsKeepTheirOwnTimes) {
  using W = transcribe_speechanalyzer::AppleSpeechWord;
  auto map = [](AppleSpeechSegment s) { return std::get<ti::TranscriptResponse>(apple::segment_response(s)); };
  auto clamped = map({"mic", "a", {}, -0.2, 0.3, true});
  EXPECT_DOUBLE_EQ(clamped.start, 0.0);
  EXPECT_DOUBLE_EQ(clamped.duration, 0.5);
  EXPECT_DOUBLE_EQ(map({"mic", "a", {}, 1.0, 1.02, true}).duration, 0.05);
  EXPECT_DOUBLE_EQ(map({"mic", "a", {}, NAN, NAN, true}).duration, 0.05);
  auto worded = map({"system", "x", {W{" x ", 2.0, 2.01, std::nullopt}, W{"y", 3.0, NAN, 0.5}}, 2.0, 3.5, false});
  const auto& words = worded.channel.alternatives.at(0).words;
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].word, " x ");
  EXPECT_DOUBLE_EQ(words[0].end, 2.05);
  EXPECT_DOUBLE_EQ(words[0].confidence, 1.0);
  EXPECT_DOUBLE_EQ(words[1].end, 3.05);
  EXPECT_DOUBLE_EQ(words[1].confidence, 0.5);
  EXPECT_EQ(worded.channel_index, (std::vector<std::int32_t>{1, 2}));
  auto spread = map({"mic", "  two   words ", {}, 1.0, 1.25, true});
  EXPECT_EQ(spread.channel.alternatives.at(0).transcript, "two words");
  EXPECT_DOUBLE_EQ(spread.channel.alternatives.at(0).words.at(1).start, 1.125);
  EXPECT_DOUBLE_EQ(spread.channel.alternatives.at(0).words.at(1).end, 1.2);
  EXPECT_EQ(spread.metadata.model_info.name, "apple-speech");
}

TEST(OnDeviceLive, AppleSpeechAppendsOnEveryTickAndThreadsTheSessionFlag) {
  FakeAppleSpeechEngine engine;
  std::vector<std::string> log;
  engine.on_live_append = [&](auto& session, std::vector<float> samples, int channel) {
    log.push_back("append " + std::to_string(channel) + " " + std::to_string(samples.size()) + " " +
                  std::to_string(session.active));
    session.active = !session.active;  // each call hands back a new flag
    return std::vector<AppleSpeechSegment>{};
  };
  engine.on_live_finish = [&](auto& session, int channel) {
    log.push_back("finish " + std::to_string(channel) + " " + std::to_string(session.active));
    session.active = !session.active;
    return std::vector<AppleSpeechSegment>{{"mic", "done", {}, 4.0, 4.5, true}};
  };
  engine.on_live_stop = [&](auto session) {
    log.push_back("stop " + std::to_string(session.active));
    return std::expected<void, transcribe_speechanalyzer::AppleSpeechError>{};
  };
  auto outcome = async::testing::run_paused([](FakeAppleSpeechEngine& engine) -> async::Task<std::vector<std::string>> {
    auto [tx, rx] = async::mpsc_bounded<DualItem>(16);
    auto stream = apple::spawn_dual_stream(engine, {true}, std::move(rx));
    co_await async::sleep(300ms);  // the first tick at once, the second at 250 ms: no audio either time
    auto input8 = AudioPair{pcm(8), pcm(4)};
    co_await put(tx, std::move(input8));
    auto input9 = ControlMessage::Finalize;
    co_await put(tx, std::move(input9));
    co_return co_await collect(stream.results);
  }(engine));
  EXPECT_EQ(outcome, (std::vector<std::string>{"done@4+0.5[0]", "done@4+0.5[0]"}));
  EXPECT_EQ(log, (std::vector<std::string>{"append 0 0 1", "append 1 0 0", "append 0 0 1", "append 1 0 0",
                                           "append 0 8 1", "append 1 4 0", "finish 0 1", "finish 1 0", "stop 1"}));
}

TEST(OnDeviceLive, ThisPlatformsEnginesRefuseToStart) {
  auto refused = async::testing::run_paused([]() -> async::Task<std::pair<std::string, std::string>> {
    auto starting = sorvel::start_bridge_session(transcribe_sorvel::platform_sorvel_engine(), SorvelModel::qwen3_small);
    auto s = co_await std::move(starting);
    std::string locale = "en-US";
    auto starting_apple = apple::start_bridge_session(transcribe_speechanalyzer::platform_apple_speech_engine(), locale);
    auto a = co_await std::move(starting_apple);
    co_return std::pair{s.error().to_string(), a.error().to_string()};
  }());
  EXPECT_EQ(refused.first, "sorvel_live_start_failed: Sorvel is only available on macOS Apple Silicon");
  EXPECT_EQ(refused.second, "apple_speech_live_start_failed: Apple Speech is only available on macOS");
}

}  // namespace
