#include "test-support/pulse_server.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace test_support {
namespace {

TEST(PulseServer, StartsPrivatelyWithTheSpeakersSinkAndStopsAgain) {
  std::string socket;
  {
    PulseServer pulse;
    socket = pulse.socket();
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), pulse.runtime_dir().string());
    const auto info = pulse.pactl({"info"});
    EXPECT_NE(info.find("Default Sink: speakers"), std::string::npos) << info;
    const auto sink = pulse.add_null_sink("other", "Other");
    EXPECT_NE(pulse.pactl({"list", "short", "sinks"}).find("other"), std::string::npos);
    pulse.unload_module(sink);
    const auto wav = pulse.speech_wav("testing one two three");
    std::uint32_t rate = 0;
    EXPECT_GT(read_wav_s16(wav, &rate).size(), 10000u);
    EXPECT_EQ(rate, 22050u);
    auto player = pulse.play(wav, "speakers");
    EXPECT_EQ(player.wait(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// The likeness measure tells the same speech (delayed, at another rate) from other speech.
TEST(EnvelopeCorrelation, SeparatesTheSameSpeechFromOtherSpeech) {
  PulseServer pulse;
  auto as_float = [](const std::vector<std::int16_t>& s) {
    std::vector<float> out;
    for (auto v : s) out.push_back(static_cast<float>(v) / 32768.0f);
    return out;
  };
  std::uint32_t rate = 0;
  const auto a = as_float(read_wav_s16(pulse.speech_wav("Please send the quarterly report by Friday."), &rate));
  const auto b = as_float(read_wav_s16(pulse.speech_wav("Our garden needs more water in the summer months."), &rate));
  std::vector<float> delayed_half_rate(rate / 4, 0.0f);  // 250 ms later, every second sample
  for (std::size_t i = 0; i < a.size(); i += 2) delayed_half_rate.push_back(a[i]);
  EXPECT_GT(envelope_correlation(a, rate, delayed_half_rate, rate / 2), 0.95);
  const double other = envelope_correlation(a, rate, b, rate);
  RecordProperty("other_speech", std::to_string(other));
  EXPECT_LT(other, 0.85);
}

}  // namespace
}  // namespace test_support
