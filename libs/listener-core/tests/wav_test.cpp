// Folding earlier recordings into "audio.wav" and converting it to MP3, on temp folders.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <audio-test/signals.hpp>
#include <audio-utils/wav.hpp>
#include <mp3/convert.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include "listener-core/recorder/wav.hpp"

namespace listener_core {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void write_wav(const fs::path& path, std::uint16_t channels, std::size_t frames) {
  auto writer = audio_utils::WavWriter::create(path, {channels, 16000, 32, audio_utils::SampleFormat::Float});
  ASSERT_TRUE(writer);
  const auto samples = audio_test::sine(300, 16000, frames * channels);
  for (float s : samples) ASSERT_TRUE(writer->write_float(s));
  ASSERT_TRUE(writer->finalize());
}

std::uint16_t channels_of(const fs::path& wav) {
  auto reader = audio_utils::WavReader::open(wav);
  EXPECT_TRUE(reader) << wav;
  return reader ? reader->spec().channels : 0;
}

std::uint32_t frames_of(const fs::path& wav) {
  auto reader = audio_utils::WavReader::open(wav);
  return reader ? reader->sample_count() / reader->spec().channels : 0;
}

TEST(RecorderOpenWriters, KeepsAReadableWavAndSetsAsideAnUnreadableOne) {
  test_support::TempDir tmp;
  write_wav(tmp.path() / "audio.wav", 2, 1600);
  auto kept = recorder_open_writers(tmp.path());
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_FALSE(kept->preserved);
  ASSERT_TRUE(finish_wav_writer(std::move(kept->main), kept->path));
  EXPECT_EQ(frames_of(tmp.path() / "audio.wav"), 1600u);

  test_support::TempDir broken;
  std::ofstream(broken.path() / "audio.wav") << "RIFF\x10";
  auto fresh = recorder_open_writers(broken.path());
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_TRUE(fresh->preserved);
  ASSERT_TRUE(finish_wav_writer(std::move(fresh->main), std::nullopt));
  EXPECT_EQ(channels_of(broken.path() / "audio.wav"), 2);
  const auto names = names_in(broken.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with("recovery-")) << names[1];
}

TEST(RecorderOpenWriters, OggBecomesMonoOnlyWhenItsChannelsMatchOverTheFirstThousandPairs) {
  struct Case {
    std::size_t differing_pair;  // where the right channel is moved off the left; 0: nowhere
    std::uint16_t channels;
  };
  for (const auto& c : {Case{0, 1}, Case{500, 2}, Case{3000, 1}}) {
    test_support::TempDir tmp;
    auto left = audio_test::sine(300, 16000, 8000, 0.4f);
    auto right = left;
    // Vorbis is lossy: a step large enough to survive the encoder marks the differing pair.
    if (c.differing_pair != 0) {
      for (std::size_t i = c.differing_pair; i < right.size(); ++i) right[i] = -right[i];
    }
    audio_test::write_ogg_vorbis(tmp.path() / "audio.ogg", 16000, {left, right});
    auto set = recorder_open_writers(tmp.path());
    ASSERT_TRUE(set) << set.error().message;
    ASSERT_TRUE(finish_wav_writer(std::move(set->main), std::nullopt));
    EXPECT_EQ(channels_of(tmp.path() / "audio.wav"), c.channels) << c.differing_pair;
    EXPECT_FALSE(fs::exists(tmp.path() / "audio.ogg"));
  }
}

TEST(RecorderOpenWriters, OggConversionNeverOverwritesAnEarlierWav) {
  test_support::TempDir tmp;
  write_wav(tmp.path() / "audio.wav", 2, 4321);
  audio_test::write_ogg_vorbis(tmp.path() / "audio.ogg", 16000, {audio_test::sine(300, 16000, 8000)});
  auto set = recorder_open_writers(tmp.path());
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_TRUE(set->preserved);
  ASSERT_TRUE(finish_wav_writer(std::move(set->main), std::nullopt));
  const auto names = names_in(tmp.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "audio.wav");
  ASSERT_TRUE(names[1].starts_with("recovery-"));
  EXPECT_EQ(frames_of(tmp.path() / names[1]), 4321u);  // the earlier recording, whole
}

TEST(RecorderOpenWriters, Mp3IsDecodedIntoWavReplacingAStaleTemporaryFile) {
  test_support::TempDir tmp;
  write_wav(tmp.path() / "source.wav", 2, 16000);
  ASSERT_TRUE(mp3::wav_to_mp3(tmp.path() / "source.wav", tmp.path() / "audio.mp3"));
  fs::remove(tmp.path() / "source.wav");
  std::ofstream(tmp.path() / "audio.wav.tmp") << "stale";
  auto set = recorder_open_writers(tmp.path());
  ASSERT_TRUE(set) << set.error().message;
  ASSERT_TRUE(finish_wav_writer(std::move(set->main), std::nullopt));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"audio.wav"}));
  EXPECT_NEAR(frames_of(tmp.path() / "audio.wav"), 16000, 2000);
}

TEST(RecorderOpenWriters, DebugTracksFollowListenerDebug) {
  struct Case {
    const char* value;
    bool on;
  };
  for (const auto& c : {Case{"1", true}, Case{"true", true}, Case{"yes", true}, Case{"False", true}, Case{"0", false},
                        Case{"false", false}, Case{"", false}, Case{nullptr, false}}) {
    EXPECT_EQ(listener_debug_enabled(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
  test_support::TempDir tmp;
  write_wav(tmp.path() / "audio.wav", 2, 160);
  test_support::ScopedEnv debug;
  debug.set("LISTENER_DEBUG", "1");
  auto set = recorder_open_writers(tmp.path());
  ASSERT_TRUE(set) << set.error().message;
  ASSERT_TRUE(finalize_wav_to_mp3(std::move(*set)));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"audio.mp3", "audio_mic.wav", "audio_spk.wav"}));
  EXPECT_EQ(channels_of(tmp.path() / "audio_mic.wav"), 1);
}

}  // namespace
}  // namespace listener_core
