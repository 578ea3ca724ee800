#include "audio-actual/provider.hpp"

#include <fstream>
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

TEST(DecodeSound, RecognisesTheContainerFromTheBytes) {
  test_support::TempDir dir;
  EXPECT_FALSE(decode_sound({}));
  const std::string junk(4096, 'x');
  EXPECT_FALSE(decode_sound(std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())));
  // A 0.5-s 8 kHz mono WAV becomes 0.5 s of 48 kHz stereo.
  std::vector<std::int16_t> pcm(4000, 8000);
  std::string wav = "RIFF";
  auto u32 = [&](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  u32(36 + 8000);
  wav += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
  wav += "data";
  u32(8000);
  wav.append(reinterpret_cast<const char*>(pcm.data()), 8000);
  auto decoded = decode_sound(std::span(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_NEAR(static_cast<double>(decoded->size()), 48000.0, 200.0);
  EXPECT_NEAR((*decoded)[10000], 8000.0f / 32768.0f, 1e-3);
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

  auto capture = loopback_start();
  ASSERT_TRUE(capture) << capture.error().to_string();
  auto stop = provider.play_sound(bytes);
  const auto captured = testing::system_audio_16k(*capture, std::chrono::milliseconds(speech.size() * 1000 / rate + 1500));
  EXPECT_GT(test_support::envelope_correlation(speech, rate, captured, 16000), 0.85);
  stop.send({});

  auto silence = provider.play_silence();
  std::string inputs;
  for (int i = 0; i < 100 && inputs.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    inputs = server.pactl({"list", "short", "sink-inputs"});
  }
  EXPECT_NE(inputs.find("float32le 2ch 48000Hz"), std::string::npos) << inputs;
  silence.close();  // dropping the sender stops it as well as a message
  for (int i = 0; i < 100 && inputs.find("48000Hz") != std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    inputs = server.pactl({"list", "short", "sink-inputs"});
  }
  EXPECT_EQ(inputs.find("48000Hz"), std::string::npos) << inputs;

  auto junk = provider.play_sound(std::span<const std::uint8_t>(bytes).first(10));
  (void)junk.send({});  // nothing was played; the sender stays usable
}

}  // namespace
}  // namespace audio_actual
