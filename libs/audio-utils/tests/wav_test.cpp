#include "audio-utils/wav.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace audio_utils {
namespace {

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WavWriter, FloatFilesHaveThe68ByteExtensibleHeader) {
  test_support::TempDir dir;
  const auto path = dir.path() / "a.wav";
  auto writer = WavWriter::create(path, {.channels = 2, .sample_rate = 48000});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_float(0.5f));
  ASSERT_TRUE(writer->write_float(-1.0f));
  ASSERT_TRUE(writer->finalize());
  const auto bytes = bytes_of(path);
  const std::string golden(
      "RIFF\x44\x00\x00\x00WAVEfmt \x28\x00\x00\x00\xFE\xFF\x02\x00\x80\xBB\x00\x00\x00\xDC\x05\x00\x08\x00\x20\x00"
      "\x16\x00\x20\x00\x03\x00\x00\x00\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71"
      "data\x08\x00\x00\x00\x00\x00\x00\x3F\x00\x00\x80\xBF",
      76);
  EXPECT_EQ(bytes, golden);
}

TEST(WavWriter, AppendContinuesAfterTheLastSampleAndRewritesTheSizes) {
  test_support::TempDir dir;
  const auto path = dir.path() / "a.wav";
  {
    auto writer = WavWriter::create(path, {.channels = 1, .sample_rate = 16000});
    ASSERT_TRUE(writer->write_float(0.25f));
  }  // dropped without finalize(): the destructor still writes the sizes
  {
    auto writer = WavWriter::append(path);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->write_float(0.75f));
    ASSERT_TRUE(writer->finalize());
  }
  auto reader = WavReader::open(path);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->sample_count(), 2u);
  EXPECT_EQ(*reader->read_float(), 0.25f);
  EXPECT_EQ(*reader->read_float(), 0.75f);
}

TEST(WavWriter, AppendKeepsSamplesWrittenBeforeACrashLeftTheHeaderStale) {
  test_support::TempDir dir;
  // Header sizes still 0, two whole stereo frames and a torn third one on disk.
  auto header = wav_header({.channels = 2, .sample_rate = 16000}, 0);
  std::string bytes(header.begin(), header.end());
  for (float s : {0.1f, 0.2f, 0.3f, 0.4f}) bytes.append(reinterpret_cast<const char*>(&s), 4);
  bytes.append("\x01\x02\x03\x04\x05", 5);
  const auto path = dir.write_file("crashed.wav", bytes);
  {
    auto writer = WavWriter::append(path);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->write_float(0.5f));
    ASSERT_TRUE(writer->write_float(0.6f));
    ASSERT_TRUE(writer->finalize());
  }
  auto reader = WavReader::open(path);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->sample_count(), 6u);
  for (float expected : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}) EXPECT_EQ(*reader->read_float(), expected);
}

TEST(WavWriter, BlocksOfFloatsWithAChosenChannelMaskSurviveFlushesAndAppend) {
  test_support::TempDir dir;
  const auto path = dir.path() / "tap.wav";
  std::vector<float> samples(5000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) * 1e-4f;
  auto data_size = [&] {
    const auto b = bytes_of(path);
    return std::uint32_t(std::uint8_t(b[64])) | std::uint32_t(std::uint8_t(b[65])) << 8 | std::uint32_t(std::uint8_t(b[66])) << 16;
  };
  {
    auto writer = WavWriter::create(path, {.channels = 1, .sample_rate = 48000, .channel_mask = 0x1});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_floats(samples));  // more than the write buffer holds
    ASSERT_TRUE(writer->flush_header());
    EXPECT_EQ(data_size(), 20000u);  // the sizes are right while the file is still open
    ASSERT_TRUE(writer->sync());
    ASSERT_TRUE(writer->finalize());
  }
  {
    auto writer = WavWriter::append(path);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->write_floats(std::vector<float>{-0.5f}));
  }
  EXPECT_EQ(bytes_of(path).substr(40, 4), std::string("\x01\x00\x00\x00", 4));  // front left, kept by append

  auto reader = WavReader::from_file(std::fopen(path.c_str(), "rb"));
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->spec().channel_mask, 0x1u);
  samples.push_back(-0.5f);
  std::vector<float> back, piece(3000);
  while (auto n = reader->read_floats(piece)) {
    if (*n == 0) break;
    back.insert(back.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(back, samples);
  EXPECT_EQ(reader->samples_left(), 0u);

  std::vector<float> two(2);
  ASSERT_TRUE(reader->seek_sample(4999));
  EXPECT_EQ(reader->read_floats(two), 2u);
  EXPECT_EQ(two, (std::vector<float>{samples[4999], -0.5f}));
  ASSERT_TRUE(reader->seek_sample(10));
  EXPECT_EQ(reader->samples_left(), 4991u);
  EXPECT_EQ(reader->read_floats(two), 2u);
  EXPECT_EQ(two[0], samples[10]);
  ASSERT_TRUE(reader->seek_sample(1u << 30));
  EXPECT_EQ(reader->read_floats(two), 0u) << "past the end";
}

TEST(WavReader, ReadsIntegerWidths) {
  test_support::TempDir dir;
  struct Case {
    std::uint16_t bits;
    std::int32_t value;
  };
  for (auto c : {Case{8, -128}, Case{8, 127}, Case{16, -32768}, Case{24, -4194304}, Case{24, 8388607},
                 Case{32, 2147483647}}) {
    const auto path = dir.path() / ("w" + std::to_string(c.bits) + ".wav");
    auto writer = WavWriter::create(path, {.channels = 1, .sample_rate = 8000, .bits_per_sample = c.bits,
                                           .format = SampleFormat::Int});
    ASSERT_TRUE(writer->write_int(c.value));
    ASSERT_TRUE(writer->finalize());
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->spec().bits_per_sample, c.bits);
    EXPECT_EQ(*reader->read_int(), c.value);
  }
}

TEST(WavReader, RefusesBrokenHeadersAndReportsShortData) {
  test_support::TempDir dir;
  EXPECT_FALSE(WavReader::open(dir.write_file("text.wav", "hello, this is no audio file")));
  EXPECT_FALSE(WavReader::open(dir.path() / "missing.wav"));
  // A fmt chunk claiming 4 GiB is refused before anything is read into memory.
  std::string huge("RIFF\x24\x00\x00\x00WAVEfmt \xFF\xFF\xFF\xFF", 20);
  EXPECT_FALSE(WavReader::open(dir.write_file("huge.wav", huge)));
  // Zero channels.
  auto header = wav_header({.channels = 1, .sample_rate = 16000}, 0);
  header[22] = 0;
  EXPECT_FALSE(WavReader::open(dir.write_file("zero.wav", std::string(header.begin(), header.end()))));

  // A data chunk declaring two samples but holding one.
  auto declared = wav_header({.channels = 1, .sample_rate = 16000}, 8);
  std::string truncated(declared.begin(), declared.end());
  truncated += std::string("\x00\x00\x80\x3F", 4);
  auto reader = WavReader::open(dir.write_file("short.wav", truncated));
  ASSERT_TRUE(reader);
  EXPECT_EQ(*reader->read_float(), 1.0f);
  auto missing = reader->read_float();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read enough bytes.");
}

}  // namespace
}  // namespace audio_utils
