// Sound output on a private PulseAudio server with a null sink: what the mixer plays arrives on the
// sink's monitor.
#include "audio-utils/playback.hpp"

#include <audio-test/signals.hpp>
#include <test-support/pulse_server.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace audio_utils {
namespace {

TEST(PulseOutput, WhatTheMixerPlaysArrivesOnTheDefaultSink) {
  test_support::PulseServer pulse;  // sink "speakers" is the default

  auto stream = open_output_stream();
  ASSERT_TRUE(stream) << stream.error();
  const auto rate = (*stream)->sample_rate();
  const auto channels = (*stream)->channels();
  ASSERT_GT(rate, 0u);

  // Two seconds of the monitor, captured while one second of tone plays.
  std::FILE* capture = ::popen(("parec -d speakers.monitor --raw --format=float32le --channels=1 --rate=" +
                                std::to_string(rate) + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(capture, nullptr);
  const auto tone = audio_test::sine(440, rate, rate, 0.5f);
  auto frames = std::make_shared<std::vector<float>>();
  for (float s : tone)
    for (std::size_t c = 0; c < channels; ++c) frames->push_back(s);
  auto player = (*stream)->mixer().add_player();
  player->append(frames, false);

  std::vector<float> heard(2 * rate);
  const auto got = std::fread(heard.data(), sizeof(float), heard.size(), capture);
  ::pclose(capture);
  ASSERT_EQ(got, heard.size());
  double peak_rms = 0;
  for (std::size_t at = 0; at + 4800 <= heard.size(); at += 4800) {
    double sum = 0;
    for (std::size_t i = at; i < at + 4800; ++i) sum += double(heard[i]) * heard[i];
    peak_rms = std::max(peak_rms, std::sqrt(sum / 4800));
  }
  EXPECT_GT(peak_rms, 0.2);  // a 0.5 sine has an RMS of 0.35
  EXPECT_LT(peak_rms, 0.5);
}

}  // namespace
}  // namespace audio_utils
