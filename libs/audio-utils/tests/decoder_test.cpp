#include "audio-utils/decoder.hpp"
#include "audio-utils/resample.hpp"
#include "audio-utils/sound.hpp"
#include "audio-utils/wav.hpp"

#include <audio-test/signals.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <FLAC/stream_encoder.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace audio_utils {
namespace {

std::filesystem::path write_float_wav(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate,
                                      const std::vector<float>& interleaved) {
  auto writer = WavWriter::create(path, {.channels = channels, .sample_rate = rate});
  for (float s : interleaved) EXPECT_TRUE(writer->write_float(s));
  EXPECT_TRUE(writer->finalize());
  return path;
}

TEST(AudioDecoder, FloatWavDecodesBitExact) {
  test_support::TempDir dir;
  const auto samples = audio_test::sine(220, 16000, 2 * 3000);
  auto decoder = AudioDecoder::open_file(write_float_wav(dir.path() / "a.wav", 2, 16000, samples));
  ASSERT_TRUE(decoder) << decoder.error().to_string();
  EXPECT_EQ(decoder->sample_rate(), 16000u);
  EXPECT_EQ(decoder->channel_count(), 2u);
  std::vector<float> decoded;
  while (auto s = decoder->next_sample()) decoded.push_back(*s);
  EXPECT_EQ(decoded, samples);
}

// A WAV's frame count is exact and a fresh decoder starts wherever it is told (a decoder that has
// read is not moved); a WAV whose header claims more data than the file holds counts what it holds.
TEST(AudioDecoder, UncompressedWavIsCountedAndSoughtToTheFrame) {
  test_support::TempDir dir;
  const auto samples = audio_test::sine(220, 16000, 2 * 3000);
  const auto path = write_float_wav(dir.path() / "a.wav", 2, 16000, samples);
  auto decoder = AudioDecoder::open_file(path);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->exact_frame_count(), 3000u);
  ASSERT_TRUE(decoder->seek_to_frame(1234));
  std::vector<float> rest;
  while (auto s = decoder->next_sample()) rest.push_back(*s);
  EXPECT_EQ(rest, std::vector<float>(samples.begin() + 2 * 1234, samples.end()));
  EXPECT_FALSE(decoder->seek_to_frame(0));  // after reading

  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  const std::uint32_t claimed = 4 * 2 * 6000;  // twice the frames there are
  std::memcpy(bytes.data() + data + 4, &claimed, 4);
  const auto lying = dir.path() / "lying.wav";
  std::ofstream(lying, std::ios::binary) << bytes;
  auto short_one = AudioDecoder::open_file(lying);
  ASSERT_TRUE(short_one);
  EXPECT_EQ(short_one->exact_frame_count(), 3000u);
}

TEST(AudioDecoder, OggVorbisFromMemoryAndResampled) {
  test_support::TempDir dir;
  const auto tone = audio_test::sine(500, 44100, 44100);
  audio_test::write_ogg_vorbis(dir.path() / "a.ogg", 44100, {tone, tone});
  const auto bytes = dir.read_file("a.ogg");
  auto decoder = AudioDecoder::from_bytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(decoder) << decoder.error().to_string();
  EXPECT_EQ(decoder->channel_count(), 2u);
  auto resampled = decode_resampled(std::move(*decoder), 16000);
  ASSERT_TRUE(resampled);
  // FFmpeg's Vorbis decoder trims the codec's start-up samples itself: a few ms may be missing.
  EXPECT_NEAR(static_cast<double>(resampled->size()), 2.0 * 16000, 2.0 * 256);
  const auto left = audio_test::channel_of(*resampled, 2, 0);
  EXPECT_GT(audio_test::best_correlation(left, audio_test::sine(500, 16000, 16000), 200), 0.95);
}

TEST(AudioDecoder, FlacDecodesToTheScaledSamples) {
  test_support::TempDir dir;
  const auto path = dir.path() / "a.flac";
  std::vector<FLAC__int32> pcm;
  for (int i = 0; i < 2 * 5000; ++i) pcm.push_back((i * 37) % 65536 - 32768);
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, 44100);
  ASSERT_EQ(FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, pcm.data(), 5000));
  ASSERT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);

  auto decoder = AudioDecoder::open_file(path);
  ASSERT_TRUE(decoder) << decoder.error().to_string();
  EXPECT_EQ(decoder->sample_rate(), 44100u);
  EXPECT_EQ(decoder->channel_count(), 2u);
  std::vector<float> decoded(2 * 6000);
  decoded.resize(decoder->read(decoded));
  ASSERT_EQ(decoded.size(), pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(decoded[i], static_cast<float>(pcm[i]) / 32768.0f) << i;
}

TEST(AudioDecoder, RefusesWhatItMustNotRead) {
  test_support::TempDir dir;
  auto missing = AudioDecoder::open_file(dir.path() / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AudioUtilsError::Kind::Io);

  auto text = AudioDecoder::open_file(dir.write_file("notes.txt", std::string(4096, 'x')));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, AudioUtilsError::Kind::Decoder);

  // A Sun audio file is audio, but not a container this decoder accepts.
  std::string au(".snd\x00\x00\x00\x18\xFF\xFF\xFF\xFF\x00\x00\x00\x03\x00\x00\x1F\x40\x00\x00\x00\x01", 24);
  au += std::string(16000, '\x10');
  auto refused = AudioDecoder::open_file(dir.write_file("a.au", au));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AudioUtilsError::Kind::Decoder);

  // An HLS playlist naming a local file: no nested file is ever opened.
  auto playlist = AudioDecoder::open_file(
      dir.write_file("list.m3u8", "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n"));
  EXPECT_FALSE(playlist);
}

TEST(DecodeSound, MapsASoundOntoTheStreamsRateAndChannels) {
  test_support::TempDir dir;
  auto bytes_of = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  // 0.5 s of 8 kHz: a mono tone plays on both sides; of a stereo one only the left side is kept for mono.
  const auto tone = audio_test::sine(300, 8000, 4000);
  const auto mono = bytes_of(write_float_wav(dir.path() / "mono.wav", 1, 8000, tone));
  auto stereo_out = decode_sound(mono, 48000, 2);
  ASSERT_TRUE(stereo_out) << stereo_out.error().to_string();
  ASSERT_EQ((*stereo_out)->size(), 2u * 24000u);
  const auto left = audio_test::channel_of(**stereo_out, 2, 0);
  EXPECT_EQ(left, audio_test::channel_of(**stereo_out, 2, 1));
  EXPECT_GT(audio_test::correlation(left, audio_test::sine(300, 48000, 24000)), 0.99);

  std::vector<float> two;
  for (float x : tone) two.insert(two.end(), {x, 0.0f});
  auto mono_out = decode_sound(bytes_of(write_float_wav(dir.path() / "two.wav", 2, 8000, two)), 8000, 1);
  ASSERT_TRUE(mono_out);
  EXPECT_EQ(**mono_out, tone);

  const std::vector<std::uint8_t> junk(4096, 'x');
  EXPECT_FALSE(decode_sound(junk, 48000, 2));
  EXPECT_FALSE(decode_sound({}, 48000, 2));
}

}  // namespace
}  // namespace audio_utils
