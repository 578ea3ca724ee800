#include "mp3/convert.hpp"
#include "mp3/encoder.hpp"
#include "mp3/segment.hpp"

#include <gtest/gtest.h>

namespace mp3 {
namespace {

TEST(SampleConversion, FloatAndIntegerSamples) {
  struct FloatCase {
    float in;
    std::int16_t out;
  };
  for (auto c : {FloatCase{1.0f, 32767}, FloatCase{-1.0f, -32767}, FloatCase{0.5f, 16383}, FloatCase{2.0f, 32767},
                 FloatCase{-1.5f, -32767}, FloatCase{0.0f, 0}})
    EXPECT_EQ(f32_to_i16(c.in), c.out) << c.in;

  struct IntCase {
    std::int32_t in;
    std::uint16_t bits;
    std::int16_t out;
  };
  for (auto c : {IntCase{-32768, 16, -32767}, IntCase{1234, 16, 1234}, IntCase{-128, 8, -32767}, IntCase{0, 8, 0},
                 IntCase{1, 8, 258}, IntCase{127, 8, 32767}, IntCase{4194304, 24, 16383},
                 IntCase{2147483647, 32, 32767}, IntCase{1, 1, 0}})
    EXPECT_EQ(wav_int_to_i16(c.in, c.bits), c.out) << c.in << " at " << c.bits << " bits";
}

TEST(Mp3Encoder, RefusesChannelCountsLameDoesNotTake) {
  auto encoder = Mp3Encoder::create(16000, 3);
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().to_string(), "LAME configuration error: Generic");
}

TEST(Mp3Encoder, StereoPadsTheShorterChannelAndFlushes) {
  auto encoder = Mp3Encoder::create(16000, 2);
  ASSERT_TRUE(encoder);
  std::vector<std::uint8_t> bytes;
  std::vector<std::int16_t> left(5000, 1000), right(100, -1000);
  ASSERT_TRUE(encoder->encode_stereo(left, right, bytes));
  ASSERT_TRUE(encoder->flush(bytes));
  EXPECT_GT(bytes.size(), 1000u);
  std::vector<std::uint8_t> none;
  ASSERT_TRUE(encoder->encode_stereo({}, {}, none));
  EXPECT_TRUE(none.empty());
}

TEST(Segments, NamesAndDurationTexts) {
  EXPECT_EQ(segment_file_name(0), "segment-0000.mp3");
  EXPECT_EQ(segment_file_name(123), "segment-0123.mp3");
  EXPECT_EQ(segment_file_name(10000), "segment-10000.mp3");
  EXPECT_EQ(duration_text({1, 500'000'000}), "1.5s");
  EXPECT_EQ(duration_text({0, 250'000'000}), "250ms");
  EXPECT_EQ(duration_text({0, 0}), "0ns");
  EXPECT_EQ(duration_text({0, 500'000}), "500µs");
  EXPECT_EQ(duration_text({600, 0}), "600s");
}

}  // namespace
}  // namespace mp3
