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

}  // namespace
}  // namespace test_support
