#include "brevanto-flac/flac.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <FLAC++/decoder.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include <audio-utils/wav.hpp>
#include <base/log.hpp>
#include <brevanto-flac/background_threads.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>


namespace brevanto_flac {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::filesystem::path write_segment(const std::filesystem::path& dir, const std::vector<float>& samples,
                                    std::uint32_t rate = 48000) {
  const auto wav = dir / "raw_mic.1718000000000.wav";
  auto writer = audio_utils::WavWriter::create(wav, audio_utils::WavSpec{.channels = 1, .sample_rate = rate});
  EXPECT_TRUE(writer);
  EXPECT_TRUE(writer->write_floats(samples));
  EXPECT_TRUE(writer->finalize());
  write_file(dir / "raw_mic.1718000000000.json",
             "{\n  \"track\": \"mic\",\n  \"file\": \"raw_mic.1718000000000.wav\",\n  \"sample_rate\": 48000,\n"
             "  \"channels\": 1,\n  \"sample_format\": \"f32\",\n  \"start_unix_ms\": 1718000000000,\n"
             "  \"samples\": " + std::to_string(samples.size()) + ",\n  \"padded_samples\": 0,\n  \"timing\": null\n}");
  return wav;
}

// Every sample of a FLAC file, decoded with libFLAC.
std::vector<std::int32_t> decode_flac(const std::filesystem::path& path, unsigned* bits) {
  struct Decoder final : FLAC::Decoder::File {
    std::vector<std::int32_t> out;
    unsigned bits = 0;
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* f, const FLAC__int32* const b[]) override {
      for (unsigned i = 0; i < f->header.blocksize; ++i) out.push_back(b[0][i]);
      return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void metadata_callback(const ::FLAC__StreamMetadata* m) override {
      if (m->type == FLAC__METADATA_TYPE_STREAMINFO) bits = m->data.stream_info.bits_per_sample;
    }
    void error_callback(::FLAC__StreamDecoderErrorStatus) override {}
  } decoder;
  EXPECT_EQ(decoder.init(path.string()), FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(decoder.process_until_end_of_stream());
  *bits = decoder.bits;
  return decoder.out;
}

TEST(ScaleToS24, RoundsHalvesAwayAndCountsClipping) {
  struct Case {
    float x;
    std::int32_t v;
    bool clipped;
  };
  const float below_one = std::nextafter(1.0f, 0.0f);
  for (const auto& c : {Case{0.5f, 4194304, false}, Case{-0.25f, -2097152, false},
                        Case{3.0f * std::ldexp(1.0f, -24), 2, false}, Case{-std::ldexp(1.0f, -24), -1, false},
                        Case{-1.0f, -8388608, false}, Case{1.0f, 8388607, true}, Case{below_one, 8388607, true},
                        Case{2.5f, 8388607, true}, Case{std::numeric_limits<float>::quiet_NaN(), 0, false}}) {
    bool clipped = true;
    EXPECT_EQ(scale_to_s24(c.x, clipped), c.v) << c.x;
    EXPECT_EQ(clipped, c.clipped) << c.x;
  }
}

TEST(ConvertSegmentToFlac, DecodesBitExactAndRewritesTheSidecar) {
  test_support::TempDir dir;
  std::vector<float> samples;
  for (int i = 0; i < 10000; ++i) samples.push_back(0.8f * std::sin(i * 0.01f) + (i % 7) * 1e-6f);
  samples.push_back(1.0f);  // clipped
  samples.push_back(-1.0f);
  const auto wav = write_segment(dir.path(), samples);
  write_file(dir.path() / "raw_mic.1718000000000.flac", "stale");  // from an earlier run: replaced

  auto out = convert_segment_to_flac(wav);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->path, dir.path() / "raw_mic.1718000000000.flac");
  EXPECT_EQ(out->samples, samples.size());
  EXPECT_EQ(out->clipped, 1u);
  EXPECT_FALSE(std::filesystem::exists(wav));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "raw_mic.1718000000000.flac.tmp"));

  unsigned bits = 0;
  const auto decoded = decode_flac(out->path, &bits);
  EXPECT_EQ(bits, 24u);
  ASSERT_EQ(decoded.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    bool clipped = false;
    ASSERT_EQ(decoded[i], scale_to_s24(samples[i], clipped)) << i;
  }
  EXPECT_EQ(read_file(dir.path() / "raw_mic.1718000000000.json"),
            "{\n  \"channels\": 1,\n  \"clipped_samples\": 1,\n  \"file\": \"raw_mic.1718000000000.flac\",\n"
            "  \"padded_samples\": 0,\n  \"sample_format\": \"s24\",\n  \"sample_rate\": 48000,\n"
            "  \"samples\": 10002,\n  \"start_unix_ms\": 1718000000000,\n  \"timing\": null,\n  \"track\": \"mic\"\n}");
}

TEST(ConvertSegmentToFlac, FailuresLeaveTheSegmentWhereItWas) {
  test_support::TempDir dir;
  const std::vector<float> samples(5000, 0.25f);

  // A 16-bit WAV is refused and nothing is written.
  {
    const auto wav = dir.path() / "int.wav";
    const auto bytes = audio_utils::wav_header(audio_utils::WavSpec{.channels = 1, .sample_rate = 16000}, 0);
    std::string h(bytes.begin(), bytes.end());
    h[44] = 1;  // sub-format: integer PCM
    h[34] = 16;
    write_file(wav, h);
    auto out = convert_segment_to_flac(wav);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message.rfind("expected float32 WAV, got ", 0), 0u) << out.error().message;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "int.flac.tmp"));
  }
  // A missing sidecar fails after the FLAC file is in place; the WAV stays.
  {
    const auto wav = write_segment(dir.path(), samples);
    std::filesystem::remove(dir.path() / "raw_mic.1718000000000.json");
    EXPECT_FALSE(convert_segment_to_flac(wav));
    EXPECT_TRUE(std::filesystem::exists(wav));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "raw_mic.1718000000000.flac"));
  }
  // S.flac.tmp cannot be made (a directory stands there): the system's text, the WAV stays.
  {
    const auto wav = write_segment(dir.path(), samples);
    const auto tmp = dir.path() / "raw_mic.1718000000000.flac.tmp";
    std::filesystem::create_directory(tmp);
    auto out = convert_segment_to_flac(wav);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, std::strerror(EISDIR));
    EXPECT_TRUE(std::filesystem::exists(wav));
    std::filesystem::remove(tmp);
  }
  // The disk refuses the stream part way (a file-size limit, set in this process only and put back): the
  // system's text, nothing of S.flac.tmp is left, the WAV stays.
  {
    std::vector<float> noise(20000);
    std::uint32_t x = 1;
    for (auto& v : noise) v = static_cast<float>((x = x * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    const auto wav = write_segment(dir.path(), noise);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto out = convert_segment_to_flac(wav);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, std::strerror(EFBIG));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "raw_mic.1718000000000.flac.tmp"));
    EXPECT_TRUE(std::filesystem::exists(wav));
  }
  // A conversion already running on the same WAV (its lock held) makes the second one fail as busy.
  {
    const auto wav = write_segment(dir.path(), samples);
    const int fd = ::open(wav.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto out = convert_segment_to_flac(wav);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "segment is already being converted");
    ::close(fd);
    EXPECT_TRUE(convert_segment_to_flac(wav));
  }
}

// The exit asks background work to stop while a raw-tap writer still finishes and its segment's
// conversion starts: the conversion gives up at its first block, the exit's wait ends, and the segment is
// left whole (WAV and sidecar, no partial FLAC) for the start-up recovery, which then converts it.
TEST(FlacConversionAtExit, StopsAndLeavesTheSegmentForTheRecovery) {
  test_support::TempDir dir;
  const auto wav = write_segment(dir.path(), std::vector<float>(48000 * 4, 0.25f));
  const auto sidecar_before = read_file(dir.path() / "raw_mic.1718000000000.json");
  auto log = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(log);

  std::optional<BackgroundWork> writer(std::in_place);
  bool ended = false;
  std::thread exit_step([&] { ended = stop_background_work(std::chrono::milliseconds(0), std::chrono::seconds(10)); });
  while (!background_stop_requested()) std::this_thread::yield();
  spawn_flac_conversion(wav);
  writer.reset();
  exit_step.join();
  base::log::set_subscriber(previous);

  EXPECT_TRUE(ended);
  EXPECT_FALSE(background_stop_requested());  // withdrawn once nothing was left
  EXPECT_TRUE(log->contains("raw_audio_flac_deferred"));
  EXPECT_FALSE(log->contains("raw_audio_flac_failed"));
  EXPECT_TRUE(std::filesystem::exists(wav));
  EXPECT_EQ(read_file(dir.path() / "raw_mic.1718000000000.json"), sidecar_before);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "raw_mic.1718000000000.flac.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "raw_mic.1718000000000.flac"));

  auto recovered = convert_segment_to_flac(wav);
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_EQ(recovered->samples, 48000u * 4);
}

// Within the grace a conversion finishes: no stop is asked for.
TEST(FlacConversionAtExit, AConversionThatEndsWithinTheGraceIsFinished) {
  test_support::TempDir dir;
  const auto wav = write_segment(dir.path(), std::vector<float>(4800, 0.25f));
  spawn_flac_conversion(wav);
  EXPECT_TRUE(stop_background_work(std::chrono::seconds(10), std::chrono::seconds(1)));
  EXPECT_FALSE(background_stop_requested());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "raw_mic.1718000000000.flac"));
  EXPECT_FALSE(std::filesystem::exists(wav));
}

// Work that does not end in time: the exit hears so, and the request stands until the work is gone.
TEST(FlacConversionAtExit, AStopThatTimesOutKeepsItsRequest) {
  std::optional<BackgroundWork> stuck(std::in_place);
  EXPECT_FALSE(stop_background_work(std::chrono::milliseconds(10), std::chrono::milliseconds(20)));
  EXPECT_TRUE(background_stop_requested());
  stuck.reset();
  EXPECT_TRUE(stop_background_work(std::chrono::milliseconds(0), std::chrono::seconds(1)));
  EXPECT_FALSE(background_stop_requested());
}

}  // namespace
}  // namespace brevanto_flac
