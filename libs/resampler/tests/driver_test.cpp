#include "resampler/driver.hpp"

#include <gtest/gtest.h>

namespace resampler {
namespace {

ResamplerDriver make(double ratio, std::size_t chunk) {
  return ResamplerDriver(*resampler_new(ratio, chunk), chunk, chunk);
}

TEST(ResamplerDriver, RunsOnlyWholeBlocksAndCutsChunks) {
  auto driver = make(0.5, 480);  // 32 kHz to 16 kHz
  for (int i = 0; i < 2 * 480 + 7; ++i) driver.push(0.25f);
  auto made = driver.process_ready();
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  EXPECT_EQ(driver.queued_input(), 7u);
  EXPECT_NEAR(static_cast<double>(driver.queued_output()), 480.0, 2.0);
  // Fewer than a chunk: nothing unless finishing, then the rest once.
  if (driver.queued_output() < 480) {
    EXPECT_FALSE(driver.take_chunk(false));
    EXPECT_TRUE(driver.take_chunk(true));
    EXPECT_FALSE(driver.take_chunk(true));
  }
}

// input_wanted never asks for more than the next chunk takes (a reader waiting for that many is not
// late), and at most one block more than it takes (so it waits for a chunk's input at once).
TEST(ResamplerDriver, InputWantedIsWhatTheNextChunkTakesToWithinABlock) {
  struct Case {
    double source;
    double target;
    std::size_t chunk;
  };
  const Case cases[] = {{48000, 16000, 1920}, {44100, 16000, 1920}, {22050, 16000, 1920},
                        {8000, 16000, 1920},  {48000, 16000, 480},  {96000, 16000, 320}};
  for (const auto& c : cases) {
    auto driver = make(c.target / c.source, c.chunk);
    std::size_t chunks = 0, pushed_since = 0, wanted = driver.input_wanted();
    while (chunks < 20) {
      driver.push(0.5f);
      ++pushed_since;
      ASSERT_TRUE(driver.process_ready());
      if (!driver.take_chunk(false)) continue;
      ++chunks;
      const auto label = std::to_string(c.source) + " Hz, chunk " + std::to_string(c.chunk);
      EXPECT_LE(wanted, pushed_since) << label;
      EXPECT_LT(pushed_since, wanted + c.chunk) << label;  // the block is the chunk's size
      pushed_since = 0;
      wanted = driver.input_wanted();
    }
  }
}

TEST(ResamplerDriver, FlushPadsThePartialBlockWithZeros) {
  auto driver = make(0.5, 480);
  auto nothing = driver.flush();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  for (int i = 0; i < 100; ++i) driver.push(1.0f);
  auto made = driver.flush();
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  EXPECT_EQ(driver.queued_input(), 0u);
  auto rest = driver.take_chunk(true);
  ASSERT_TRUE(rest);
  EXPECT_NEAR(static_cast<double>(rest->size()), 240.0, 2.0);
  EXPECT_NEAR(rest->at(20), 1.0f, 1e-5);       // the signal
  EXPECT_NEAR(rest->back(), 0.0f, 1e-5);       // then resampled silence
}

TEST(ResamplerDriver, RetargetKeepsOutputAndDropsInput) {
  auto driver = make(0.5, 4);
  for (int i = 0; i < 8; ++i) driver.push(0.5f);
  ASSERT_TRUE(driver.process_ready());
  driver.push(0.5f);
  const auto output = driver.queued_output();
  driver.retarget(*resampler_new(1.0 / 3.0, 6), 6, 6);
  EXPECT_EQ(driver.queued_output(), output);
  EXPECT_EQ(driver.queued_input(), 0u);
  EXPECT_EQ(driver.input_block(), 6u);
}

}  // namespace
}  // namespace resampler
