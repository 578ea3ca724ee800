#include "dictation-plugin/wav_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include <test-support/temp_dir.hpp>

namespace dictation {
namespace {

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The header of an empty recording, byte for byte.
constexpr unsigned char kEmptyHeader[68] = {
    'R', 'I', 'F', 'F', 60, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 40, 0, 0, 0, 0xFE, 0xFF, 1, 0,
    0x80, 0x3E, 0, 0, 0x00, 0xFA, 0, 0, 4, 0, 32, 0, 22, 0, 32, 0, 1, 0, 0, 0,
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71,
    'd', 'a', 't', 'a', 0, 0, 0, 0};

TEST(WavWriter, FinalizedFilesHoldTheExactHeaderAndTheSamplesAsGiven) {
  test_support::TempDir dir;
  struct Case {
    std::size_t samples;
    std::size_t file_size;
  };
  for (const Case c : {Case{0, 68}, Case{1600, 6468}, Case{16000, 64068}}) {
    SCOPED_TRACE(c.samples);
    const auto path = dir.path() / ("r" + std::to_string(c.samples) + ".wav");
    auto writer = WavWriter::create(path);
    ASSERT_TRUE(writer) << writer.error();
    std::vector<float> samples(c.samples);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 3 == 0) ? 1.5f : -0.25f * static_cast<float>(i % 7);
    ASSERT_TRUE(writer->write_samples(samples.data(), samples.size()));
    ASSERT_TRUE(writer->finalize());

    const std::string bytes = dir.read_file(path.filename());
    ASSERT_EQ(bytes.size(), c.file_size);
    std::string expected_header(reinterpret_cast<const char*>(kEmptyHeader), 68);
    EXPECT_EQ(bytes.substr(8, 56), expected_header.substr(8, 56));
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), c.samples * 4 + 60);
    EXPECT_EQ(u32_at(bytes, 64), c.samples * 4);
    // Out-of-range values are stored unchanged, in capture order.
    if (!samples.empty()) { EXPECT_EQ(std::memcmp(bytes.data() + 68, samples.data(), samples.size() * 4), 0); }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // The empty recording's header against the full table, sizes included.
  EXPECT_EQ(dir.read_file("r0.wav"), std::string(reinterpret_cast<const char*>(kEmptyHeader), 68));
}

TEST(WavWriter, ADroppedWriterStillLeavesSizesThatCoverItsSamples) {
  test_support::TempDir dir;
  const auto path = dir.path() / "torn.wav";
  {
    auto writer = WavWriter::create(path);
    ASSERT_TRUE(writer);
    std::vector<float> samples(5000, 0.5f);  // more than one buffer's worth
    ASSERT_TRUE(writer->write_samples(samples.data(), samples.size()));
  }
  const std::string bytes = dir.read_file("torn.wav");
  ASSERT_EQ(bytes.size(), 68u + 20000u);
  EXPECT_EQ(u32_at(bytes, 4), 20060u);
  EXPECT_EQ(u32_at(bytes, 64), 20000u);
}

TEST(WavWriter, ACreateFailureIsTheFileSystemsText) {
  auto writer = WavWriter::create("/nonexistent-dir/x.wav");
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(), "No such file or directory");
}

}  // namespace
}  // namespace dictation
