#include "audio-actual/provider.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

#include <async/runtime.hpp>
#include <async/task.hpp>
#include <test-support/pulse_server.hpp>

#include <gtest/gtest.h>

#include "audio-actual/resampled_stream.hpp"
#include "fake_input.hpp"
#include "log_capture.hpp"
#include "refusing_loopback.hpp"
#include "system_audio.hpp"

namespace audio_actual {
namespace {

using namespace std::chrono_literals;


TEST(AudioProvider, NamesProbesAndTheirErrorsOnFakes) {
  testing::LogCapture logs;
  auto host = std::make_shared<testing::FakeHost>();
  AudioProvider provider(host, [] { return std::make_unique<testing::RefusingPlatform>("Failed to connect to the audio server"); });
  EXPECT_EQ(provider.default_mic_name(), "Unknown Microphone");
  EXPECT_EQ(provider.probe_mic(std::nullopt).error().to_string(), "no input device found");
  EXPECT_EQ(provider.probe_speaker().error().to_string(),
            "system audio capture initialization failed: Failed to connect to the audio server");
  host->enumeration_error = DeviceLayerError{DeviceLayerError::Kind::BackendSpecific, "gone"};
  EXPECT_TRUE(provider.list_mic_devices().empty());
  EXPECT_EQ(logs.named("mic_list_devices_failed").size(), 1u);

  host->enumeration_error.reset();
  auto mic = host->add("Mic A");
  host->default_device = mic;
  EXPECT_EQ(provider.default_mic_name(), "Mic A");
  EXPECT_TRUE(provider.probe_mic(std::nullopt));
  for (int i = 0; i < 2000 && !mic->control->released; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(mic->control->released);  // the probe stopped the capture again
}

TEST(PulseAudioProvider, ProbesStartAndStopCapture) {
  test_support::PulseServer server;
  AudioProvider provider;
  EXPECT_EQ(provider.probe_mic(std::nullopt).error().to_string(), "no input device found");  // only a monitor
  EXPECT_EQ(provider.default_mic_name(), "Unknown Microphone");
  server.add_pipe_source("mic", "Mic");
  EXPECT_TRUE(provider.probe_mic(std::nullopt));
  EXPECT_TRUE(provider.probe_mic(std::string("Mic")));
  EXPECT_TRUE(provider.probe_speaker());
  EXPECT_EQ(provider.list_mic_devices(), std::vector<std::string>{"Mic"});
}

TEST(PulseAudioProvider, PlaysASoundAndSilenceOnTheDefaultOutput) {
  test_support::PulseServer server;
  AudioProvider provider;
  const auto wav = server.speech_wav("The meeting recording has started.");
  std::ifstream in(wav, std::ios::binary);
  static std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint32_t rate = 0;
  std::vector<float> speech;
  for (auto s : test_support::read_wav_s16(wav, &rate)) speech.push_back(static_cast<float>(s) / 32768.0f);

  auto sink_inputs = [&] { return server.pactl({"list", "short", "sink-inputs"}); };
  // Waits (up to 5 s) until there are sink inputs or none.
  auto wait_for_inputs = [&](bool wanted) {
    auto inputs = sink_inputs();
    for (int i = 0; i < 100 && inputs.empty() == wanted; ++i) {
      std::this_thread::sleep_for(50ms);
      inputs = sink_inputs();
    }
    return inputs;
  };
  {
    auto capture = loopback_start();
    ASSERT_TRUE(capture) << capture.error().to_string();
    // The caller's buffer may be gone before the playback thread decodes it.
    auto transient = std::make_unique<std::vector<std::uint8_t>>(bytes);
    auto stop = provider.play_sound(*transient);
    std::fill(transient->begin(), transient->end(), std::uint8_t{0});
    transient.reset();
    const auto captured =
        testing::system_audio_16k(*capture, std::chrono::milliseconds(speech.size() * 1000 / rate + 1500));
    EXPECT_GT(test_support::envelope_correlation(speech, rate, captured, 16000), 0.85);
    stop.send({});
  }
  EXPECT_EQ(wait_for_inputs(false), "");  // the sound's output and the capture's keep-alive are closed

  auto silence = provider.play_silence();
  EXPECT_NE(wait_for_inputs(true).find("float32le"), std::string::npos);
  silence.close();  // dropping the sender stops it as well as a message
  EXPECT_EQ(wait_for_inputs(false), "");

  auto junk = provider.play_sound(std::span<const std::uint8_t>(bytes).first(10));
  (void)junk.send({});  // nothing was played; the sender stays usable
  // The owner joins its playback threads: a playing one as soon as it is told to stop, an ended one at once.
  EXPECT_TRUE(junk.stop_and_join(kPlaybackJoinLimit));
  auto playing = provider.play_silence();
  EXPECT_NE(wait_for_inputs(true).find("float32le"), std::string::npos);
  EXPECT_TRUE(playing.stop_and_join(kPlaybackJoinLimit));
  EXPECT_EQ(wait_for_inputs(false), "");
  EXPECT_TRUE(playing.stop_and_join(kPlaybackJoinLimit));
}

}  // namespace
}  // namespace audio_actual
