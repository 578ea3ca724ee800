// System audio on a real (private) PulseAudio server: speech played with paplay is captured.
#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/task.hpp>
#include <test-support/pulse_server.hpp>

#include <gtest/gtest.h>

#include "audio-actual/resampled_stream.hpp"
#include "audio-actual/speaker.hpp"
#include "log_capture.hpp"
#include "system_audio.hpp"

namespace audio_actual {
namespace {

using namespace std::chrono_literals;

std::vector<float> speech_of(const test_support::PulseServer& server, const std::string& text, std::uint32_t& rate) {
  std::vector<float> out;
  for (auto s : test_support::read_wav_s16(server.speech_wav(text), &rate)) out.push_back(static_cast<float>(s) / 32768.0f);
  return out;
}

TEST(PulseSystemAudio, CapturesSpeechPlayedOnTheDefaultOutput) {
  test_support::PulseServer server;
  std::uint32_t rate = 0;
  const auto speech = speech_of(server, "Welcome to the weekly planning meeting. Let us begin.", rate);
  auto stream = loopback_start();
  ASSERT_TRUE(stream) << stream.error().to_string();
  auto player = server.play(server.speech_wav("Welcome to the weekly planning meeting. Let us begin."), "speakers");
  const auto seconds = std::chrono::milliseconds(speech.size() * 1000 / rate + 1500);
  const auto captured = testing::system_audio_16k(*stream, seconds);
  EXPECT_EQ(player.wait(), 0);
  const double similarity = test_support::envelope_correlation(speech, rate, captured, 16000);
  RecordProperty("similarity", std::to_string(similarity));
  EXPECT_GT(similarity, 0.85);
}

TEST(PulseSystemAudio, AnOutputWherePeoplePlayWinsOverAnIdleDefault) {
  testing::LogCapture logs;
  test_support::PulseServer server;
  server.add_null_sink("headset", "Headset");
  auto player = server.play(server.speech_wav("This is a long sentence that keeps playing on the headset for a while."),
                            "headset");
  std::this_thread::sleep_for(300ms);  // the sink input exists
  auto stream = loopback_start();
  ASSERT_TRUE(stream) << stream.error().to_string();
  const auto started = logs.named("loopback_initialized");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(testing::field(started[0], "device"), "Headset");
}

TEST(PulseSystemAudio, SamplesFlowWhileNothingPlays) {
  test_support::PulseServer server;
  auto stream = loopback_start();
  ASSERT_TRUE(stream) << stream.error().to_string();
  const auto captured = testing::system_audio_16k(*stream, 2500ms);
  EXPECT_GE(captured.size(), 16000u);  // the keep-alive keeps the output from being suspended
  for (float s : captured) ASSERT_EQ(s, 0.0f);
}

TEST(PulseSystemAudio, FollowsTheNewDefaultWhenTheCapturedOutputIsRemoved) {
  testing::LogCapture logs;
  test_support::PulseServer server;
  const auto module = server.add_null_sink("usb_speaker", "USB_Speaker");
  server.set_default_sink("usb_speaker");
  auto stream = loopback_start();
  ASSERT_TRUE(stream) << stream.error().to_string();
  EXPECT_EQ(testing::field(logs.named("loopback_initialized").at(0), "device"), "USB_Speaker");
  server.unload_module(module);  // the server falls back to "speakers"
  for (int i = 0; i < 200 && logs.named("loopback_endpoint_switched").empty(); ++i) std::this_thread::sleep_for(50ms);
  const auto switched = logs.named("loopback_endpoint_switched");
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(testing::field(switched[0], "device"), "Speakers");
}

}  // namespace
}  // namespace audio_actual
