// Frame headers and the cut back to the last whole frame, on files the encoder wrote.
#include "mp3/frames.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include <audio-utils/decoder.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include "mp3/encoder.hpp"

namespace mp3 {
namespace {

TEST(MpegFrameLength, FromTheHeader) {
  struct Case {
    std::array<std::uint8_t, 4> header;
    std::optional<std::uint32_t> length;
  };
  const std::vector<Case> cases{
      {{0xFF, 0xFB, 0x90, 0x64}, 417},  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
      {{0xFF, 0xFB, 0x92, 0x64}, 418},  // the same, padded
      {{0xFF, 0xF3, 0xC8, 0xC4}, 576},  // MPEG-2 layer III, 128 kbit/s, 16 kHz (the recorder's)
      {{0xFF, 0xE3, 0x88, 0xC4}, 576},  // MPEG-2.5 layer III, 64 kbit/s, 8 kHz
      {{0xFF, 0xFD, 0x90, 0x64}, 522},  // MPEG-1 layer II, 160 kbit/s, 44.1 kHz
      {{0xFF, 0xFF, 0x90, 0x64}, 312},  // MPEG-1 layer I, 288 kbit/s, 44.1 kHz: 4-byte slots
      {{0xFF, 0xEB, 0x90, 0x64}, std::nullopt},  // reserved version
      {{0xFF, 0xF9, 0x90, 0x64}, std::nullopt},  // reserved layer
      {{0xFF, 0xFB, 0xF0, 0x64}, std::nullopt},  // bad bitrate
      {{0xFF, 0xFB, 0x00, 0x64}, std::nullopt},  // free format
      {{0xFF, 0xFB, 0x9C, 0x64}, std::nullopt},  // reserved rate
      {{0xFE, 0xFB, 0x90, 0x64}, std::nullopt},  // no sync
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mpeg_frame_length(c.header), c.length) << std::hex << int(c.header[1]) << " " << int(c.header[2]);
  }
}

std::string encoded(std::size_t samples) {
  auto encoder = Mp3Encoder::create(16000, 2);
  EXPECT_TRUE(encoder);
  std::vector<float> left(samples), right(samples);
  for (std::size_t i = 0; i < samples; ++i) left[i] = right[i] = 0.4f * std::sin(i * 0.05f);
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(encoder->encode_stereo_f32(left, right, out));
  EXPECT_TRUE(encoder->flush(out));
  return std::string(out.begin(), out.end());
}

// The encoder's output in pieces of 1 to 7 bytes, after a stray byte: the same whole frames as the
// stream cut at its headers, each handed out once it is complete; their side information tells how
// much each reads from the frames before, and a silent carrier reads nothing.
TEST(FrameSplitter, GivesWholeFramesFromPiecesAndReadsTheirReservoir) {
  auto encoder = Mp3Encoder::create(16000, 2);
  ASSERT_TRUE(encoder);
  std::vector<std::int16_t> left(16000), right(16000);
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < left.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    left[i] = static_cast<std::int16_t>(static_cast<int>(seed >> 20) - 2048 + 6000 * std::sin(0.1 * i));
    right[i] = static_cast<std::int16_t>(left[i] / 3);
  }
  std::vector<std::uint8_t> stream;
  ASSERT_TRUE(encoder->encode_stereo(left, right, stream));
  ASSERT_TRUE(encoder->flush(stream));
  ASSERT_EQ(stream.size() % 576, 0u);  // 128 kbit/s at 16 kHz: unpadded 576-byte frames

  FrameSplitter splitter;
  splitter.push(std::vector<std::uint8_t>{0x00});
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 0, piece = 1; at < stream.size(); at += piece, piece = piece % 7 + 1) {
    const auto n = std::min(piece, stream.size() - at);
    splitter.push(std::span<const std::uint8_t>(stream.data() + at, n));
    while (auto frame = splitter.next()) frames.emplace_back(frame->begin(), frame->end());
  }
  EXPECT_EQ(splitter.pending(), 0u);
  ASSERT_EQ(frames.size(), stream.size() / 576);
  std::size_t reading = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), stream.begin() + static_cast<std::ptrdiff_t>(i * 576)));
    EXPECT_EQ(main_data_room(frames[i]), 576u - 4 - 17);  // MPEG-2 stereo side information
    if (main_data_begin(frames[i]) > 0) ++reading;
  }
  EXPECT_GT(reading, 0u);
  auto carrier = frames.back();
  make_silent_carrier(carrier);
  EXPECT_EQ(main_data_begin(carrier), 0u);
  EXPECT_TRUE(std::all_of(carrier.begin() + 4, carrier.begin() + 21, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(carrier.begin() + 21, carrier.end(), frames.back().begin() + 21));
}

TEST(TrimToWholeFrames, CutsATornOrStrayTailAndNothingElse) {
  const std::string frames = encoded(16000);  // one second: whole 576-byte frames
  ASSERT_EQ(frames.size() % 576, 0u);
  const std::string torn = frames.substr(0, 320);  // the first 320 bytes of a frame
  std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "abcde";
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t cut;
    std::uint64_t skipped;
  };
  const std::vector<Case> cases{
      {"whole frames", frames, 0, 0},
      {"a torn last frame", frames + torn, 320, 0},
      {"stray bytes", frames + "xyz", 3, 0},
      {"a tag first", id3 + frames + torn, 320, 0},
      {"a tear earlier on, whole frames after it", frames + torn + frames, 0, 320},
      {"no frames at all", std::string(2000, 'q'), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const auto path = dir.path() / "audio.mp3";
    std::ofstream(path, std::ios::binary) << c.bytes;
    auto walked = walk_mpeg_frames(path);
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->skipped_bytes, c.skipped);
    auto cut = trim_to_whole_frames(path);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(*cut, c.cut);
    EXPECT_EQ(std::filesystem::file_size(path), c.bytes.size() - c.cut);
    if (c.cut > 0) {
      auto again = walk_mpeg_frames(path);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->whole_frames_end, std::filesystem::file_size(path));
      auto decoder = audio_utils::AudioDecoder::open_file(path);
      ASSERT_TRUE(decoder);
    }
  }
}

}  // namespace
}  // namespace mp3
