// The microphone on a real (private) PulseAudio server: a pipe source fed with speech.
#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/task.hpp>
#include <test-support/pulse_server.hpp>

#include <gtest/gtest.h>

#include "audio-actual/mic.hpp"
#include "audio-actual/resampled_stream.hpp"

namespace audio_actual {
namespace {

using namespace std::chrono_literals;

struct Speech {
  std::vector<std::int16_t> samples;
  std::uint32_t rate = 0;
  std::vector<float> as_float() const {
    std::vector<float> out;
    for (auto s : samples) out.push_back(static_cast<float>(s) / 32768.0f);
    return out;
  }
};

Speech speak(const test_support::PulseServer& server, const std::string& text) {
  Speech s;
  s.samples = test_support::read_wav_s16(server.speech_wav(text), &s.rate);
  return s;
}

// Reads 16 kHz chunks until `wanted` samples or the stream ends (10 s at most on the real clock).
std::vector<float> capture_16k(MicStream stream, std::size_t wanted, bool* ended = nullptr) {
  std::vector<float> out;
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  const auto rate = stream.sample_rate();
  auto resampled = ResampledStream::create(
      fixed_rate_ring_source(std::move(stream.ring()), rate), rate, 16000, 1600);
  EXPECT_TRUE(resampled);
  runtime.block_on([&]() -> async::Task<void> {
    const auto deadline = async::Clock::global().now() + 10s;
    while (out.size() < wanted && async::Clock::global().now() < deadline) {
      auto item = co_await async::timeout(std::chrono::seconds(2), resampled->next());
      if (!item) continue;
      if (!*item) {
        if (ended) *ended = true;
        break;
      }
      if (**item) out.insert(out.end(), (***item).begin(), (***item).end());
    }
  }());
  return out;
}

TEST(PulseMicrophone, CapturesSpeechFromAVirtualSourceByNameAndAsDefault) {
  test_support::PulseServer server;
  const auto speech = speak(server, "The quick brown fox jumps over the lazy dog, twice in a row.");
  server.add_pipe_source("desk_mic", "Desk_Microphone", speech.rate, 1);
  auto host = pulse_input_host();
  EXPECT_EQ(list_input_device_names(*host), std::vector<std::string>{"Desk_Microphone"});  // monitors left out

  for (const bool by_name : {true, false}) {
    if (!by_name) server.set_default_source("desk_mic");
    auto input = mic_capture_init(host, by_name ? std::optional<std::string>("Desk_Microphone") : std::nullopt);
    ASSERT_TRUE(input) << input.error().to_string();
    EXPECT_EQ(mic_device_name(*input), "Desk_Microphone");
    EXPECT_EQ(input->config.sample_rate, speech.rate);
    EXPECT_EQ(input->config.sample_format, InputSampleFormat::I16);
    auto stream = mic_capture_start(*input);
    ASSERT_TRUE(stream) << stream.error().to_string();
    test_support::PipeWriter writer(server.pipe_path("desk_mic"), speech.samples, speech.rate);
    const auto wanted = speech.samples.size() * 16000 / speech.rate;
    const auto captured = capture_16k(std::move(*stream), wanted * 9 / 10);
    ASSERT_GE(captured.size(), wanted * 9 / 10);
    const double similarity = test_support::envelope_correlation(speech.as_float(), speech.rate, captured, 16000);
    EXPECT_GT(similarity, 0.9) << (by_name ? "by name" : "as default");
    RecordProperty(by_name ? "similarity_by_name" : "similarity_as_default", std::to_string(similarity));
  }
  EXPECT_EQ(default_input_device_name(*host), "Desk_Microphone");
}

TEST(PulseMicrophone, RemovedSourceEndsTheStreamAfterTheRingDrains) {
  test_support::PulseServer server;
  const auto module = server.add_pipe_source("usb_mic", "USB_Mic", 16000, 1);
  auto input = mic_capture_init(pulse_input_host(), std::string("USB_Mic"));
  ASSERT_TRUE(input);
  auto stream = mic_capture_start(*input);
  ASSERT_TRUE(stream);
  {
    test_support::PipeWriter writer(server.pipe_path("usb_mic"), std::vector<std::int16_t>(8000, 1000));
  }
  std::this_thread::sleep_for(300ms);  // let the server deliver what was written
  server.unload_module(module);
  bool ended = false;
  const auto captured = capture_16k(std::move(*stream), 1'000'000, &ended);
  EXPECT_TRUE(ended);
  EXPECT_GE(captured.size(), 7000u);
}

}  // namespace
}  // namespace audio_actual
