#include <audio-norm/speech_check.hpp>

#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>
#include <fs-sync-core/audio.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace fs = std::filesystem;
using audio_norm::audio_file_has_speech;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Interleaved float samples written as a float WAV file.
void write_wav(const fs::path& path, std::uint16_t channels, std::uint32_t rate, const std::vector<float>& samples) {
  auto writer = audio_utils::WavWriter::create(path, {.channels = channels, .sample_rate = rate});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_floats(samples));
}

std::vector<float> decode_all(const fs::path& path) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  std::vector<float> out;
  if (!decoder) return out;
  while (auto sample = decoder->next_sample()) out.push_back(*sample);
  return out;
}

bool run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

// "true", "false" or the failure's text.
std::string outcome(const std::expected<bool, audio_norm::SpeechCheckError>& result) {
  if (!result) return result.error().message;
  return *result ? "true" : "false";
}

// A detector that keeps every frame it is shown and never hears speech.
struct Recorder : vad::FrameVad {
  std::shared_ptr<std::vector<std::vector<std::int16_t>>> frames;
  std::expected<bool, int> is_speech(std::span<const std::int16_t> f) override {
    frames->emplace_back(f.begin(), f.end());
    return false;
  }
};

class SpeechCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    speech_ = dir_.path() / "speech.wav";
    if (!run("espeak-ng -w '" + speech_.string() + "' 'The meeting starts at nine o clock.'"))
      GTEST_SKIP() << "espeak-ng is not available";
  }
  fs::path path(const std::string& name) const { return dir_.path() / name; }
  test_support::TempDir dir_;
  fs::path speech_;
};

TEST_F(SpeechCheck, AnswersForFormatsChannelsAndLengths) {
  const bool sox = run("sox '" + speech_.string() + "' '" + path("speech.mp3").string() + "'") &&
                   run("sox '" + speech_.string() + "' '" + path("speech.ogg").string() + "'") &&
                   run("sox -n -r 48000 -c 2 '" + path("silence.mp3").string() + "' trim 0 3");
  const auto voice = decode_all(speech_);  // espeak-ng's 22,050 Hz
  ASSERT_FALSE(voice.empty());
  std::vector<float> stereo;
  for (float sample : voice) stereo.insert(stereo.end(), {0.0f, sample});
  write_wav(path("stereo.wav"), 2, 22050, stereo);
  write_wav(path("silence.wav"), 1, 16000, std::vector<float>(3 * 16000, 0.0f));
  write_wav(path("boundary.wav"), 1, 16000, std::vector<float>(3 * 16000 + 10, 0.0f));
  std::vector<float> speech_then_nan(voice), silence_then_nan(16000, 0.0f);
  speech_then_nan.push_back(kNaN);
  silence_then_nan.push_back(kNaN);
  write_wav(path("speech-nan.wav"), 1, 22050, speech_then_nan);
  write_wav(path("silence-nan.wav"), 1, 16000, silence_then_nan);

  struct Case {
    const char* file;
    std::string expected;
    bool needs_sox = false;
  } cases[] = {
      {"speech.wav", "true"},
      {"speech.mp3", "true", true},
      {"speech.ogg", "true", true},
      {"silence.mp3", "false", true},
      {"silence.wav", "false"},
      {"stereo.wav", "true"},
      {"boundary.wav", "false"},
      {"speech-nan.wav", "true"},
      {"silence-nan.wav", "audio_sample_invalid"},
  };
  for (const auto& c : cases) {
    if (c.needs_sox && !sox) continue;
    EXPECT_EQ(outcome(audio_file_has_speech(path(c.file))), c.expected) << c.file;
  }
}

// A 16 kHz mono 16-bit WAV of silence whose header (data size and "fact" sample count) declares 2 s,
// 32,000 frames, but that holds only `frames` of them.
fs::path truncated_wav(const fs::path& dir, std::uint32_t frames) {
  const auto file = dir / ("declared-2s-" + std::to_string(frames) + ".wav");
  std::string bytes;
  auto u32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
  bytes += "RIFF";
  u32(4 + 24 + 12 + 8 + frames * 2);
  bytes += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  bytes += "fact";
  u32(4), u32(32000);
  bytes += "data";
  u32(32000 * 2);
  bytes.append(frames * 2, '\0');
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

TEST_F(SpeechCheck, ShortDecodingAndFailures) {
  const auto empty = path("empty.wav");
  write_wav(empty, 1, 16000, {});
  const auto text = path("notes.txt");
  std::ofstream(text) << "not audio at all, only a few words of text\n";
  struct Case {
    fs::path file;
    std::string expected;
  } cases[] = {
      {truncated_wav(dir_.path(), 31840), "false"},
      {truncated_wav(dir_.path(), 31839), "audio_decode_incomplete"},
      {empty, "audio_duration_unknown"},
      {path("missing.wav"), std::error_code(ENOENT, std::generic_category()).message() + " (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(audio_file_has_speech(c.file)), c.expected) << c.file;
  auto not_audio = audio_file_has_speech(text);
  ASSERT_FALSE(not_audio);
  EXPECT_FALSE(not_audio.error().message.starts_with("audio_")) << "the decoder's own message";

  struct Failing : vad::FrameVad {
    std::expected<bool, int> is_speech(std::span<const std::int16_t>) override { return std::unexpected(-1); }
  };
  EXPECT_EQ(outcome(audio_file_has_speech(speech_, [] { return std::make_unique<Failing>(); })),
            "voice activity detection failed");
}

TEST_F(SpeechCheck, SamplesBecomeSixteenBitByTruncationAndTheLastFrameIsPadded) {
  const auto file = path("values.wav");
  write_wav(file, 1, 16000, {1.0f, -1.0f, 0.5f, 0.00002f, -0.00002f});
  auto frames = std::make_shared<std::vector<std::vector<std::int16_t>>>();
  auto r = audio_file_has_speech(file, [&] {
    auto d = std::make_unique<Recorder>();
    d->frames = frames;
    return d;
  });
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  ASSERT_EQ(frames->size(), 1u);
  std::vector<std::int16_t> want(160, 0);
  want[0] = 32767, want[1] = -32768, want[2] = 16384;
  EXPECT_EQ((*frames)[0], want);

  // Ending exactly on a frame boundary still classifies one all-zero frame; 44.1 kHz is interpolated.
  frames->clear();
  write_wav(file, 1, 16000, std::vector<float>(320, 0.25f));
  ASSERT_TRUE(audio_file_has_speech(file, [&] {
    auto d = std::make_unique<Recorder>();
    d->frames = frames;
    return d;
  }));
  ASSERT_EQ(frames->size(), 3u);
  EXPECT_EQ((*frames)[2], std::vector<std::int16_t>(160, 0));

  frames->clear();
  std::vector<float> ramp(442);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000.0f;
  write_wav(file, 1, 44100, ramp);
  ASSERT_TRUE(audio_file_has_speech(file, [&] {
    auto d = std::make_unique<Recorder>();
    d->frames = frames;
    return d;
  }));
  // from 441, to 160: step n reads position n * 441 / 160, so step 1 lies 121/160 of the way from input 2
  // to 3; step 160 falls on the last input, which has no follower: it is output once and the stream ends.
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ((*frames)[0][0], 0);
  EXPECT_EQ((*frames)[0][1], static_cast<std::int16_t>((0.002f + (0.003f - 0.002f) * 121.0f / 160.0f) * 32768.0f));
  EXPECT_EQ((*frames)[1][0], static_cast<std::int16_t>(0.441f * 32768.0f)) << "the last input step, once";
  EXPECT_EQ((*frames)[1][1], 0);
}

TEST_F(SpeechCheck, SessionFolderRecordingInTheVaultsOrder) {
  const auto session = path("session");
  fs::create_directories(session);
  EXPECT_EQ(audio_norm::session_audio_has_speech(session, fs_sync_core::find_session_audio).error(), "audio_not_found");
  fs::copy_file(speech_, session / "audio.wav");
  EXPECT_EQ(audio_norm::session_audio_has_speech(session, fs_sync_core::find_session_audio), true);
  if (!run("sox -n -r 16000 -c 1 '" + (session / "audio.mp3").string() + "' trim 0 1")) GTEST_SKIP() << "no sox";
  EXPECT_EQ(audio_norm::session_audio_has_speech(session, fs_sync_core::find_session_audio), false) << "mp3 over wav";
}

// Mutated small files: the check answers or fails with a text, never crashes or hangs.
TEST_F(SpeechCheck, MutatedFilesGiveAnswersOrErrors) {
  std::vector<fs::path> seeds{speech_};
  write_wav(path("short.wav"), 2, 8000, std::vector<float>(1600, 0.1f));
  seeds.push_back(path("short.wav"));
  if (run("sox '" + speech_.string() + "' '" + path("seed.mp3").string() + "'")) seeds.push_back(path("seed.mp3"));
  if (run("sox '" + speech_.string() + "' '" + path("seed.ogg").string() + "'")) seeds.push_back(path("seed.ogg"));
  std::mt19937 rng(35);
  for (const auto& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    const std::vector<char> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int round = 0; round < 60; ++round) {
      auto bytes = original;
      const int edits = 1 + static_cast<int>(rng() % 16);
      for (int e = 0; e < edits; ++e) bytes[rng() % std::min<std::size_t>(bytes.size(), 4096)] = static_cast<char>(rng());
      if (round % 5 == 0) bytes.resize(rng() % bytes.size());
      const auto file = path("mutated.bin");
      std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      auto r = audio_file_has_speech(file);
      if (!r) {
        EXPECT_FALSE(r.error().message.empty()) << seed << " round " << round;
      }
    }
  }
}

}  // namespace
