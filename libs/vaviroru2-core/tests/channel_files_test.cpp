#include <vaviroru2-core/channel_files.hpp>

#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fake_sink.hpp"
#include "wav_fixtures.hpp"

namespace vaviroru2_core {
namespace {

using namespace testing;

float sine_at(double hz, std::uint64_t i) {
  return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(i) / 16000.0));
}

TEST(ChannelFilesTest, MonoAndStereoRecordingsBecomeOneFilePerDistinctChannel) {
  test_support::TempDir dir;
  async::testing::PausedClock paused;
  struct Case {
    const char* what;
    std::uint16_t channels;
    std::uint32_t rate;
    bool identical;
    std::size_t files;
  } cases[] = {
      {"mono at 16 kHz", 1, 16000, false, 1},
      {"identical stereo", 2, 16000, true, 1},
      {"different stereo at 48 kHz", 2, 48000, false, 2},
      {"eight channels", 8, 16000, false, 8},
  };
  for (const auto& c : cases) {
    const auto folder = dir.path() / c.what;
    std::filesystem::create_directories(folder);
    const auto recording = write_recording(folder / "rec.wav", c.channels, c.rate, 1.5, c.identical);
    auto sink = fake_sink();
    ProgressReporter reporter("session-1", sink);
    {
      auto files = decode_channel_files(recording, reporter);
      ASSERT_TRUE(files) << c.what << ": " << files.error();
      ASSERT_EQ(files->size(), c.files) << c.what;
      EXPECT_EQ(channel_files_in(folder).size(), c.files) << c.what << ": the dropped duplicate is deleted at once";
      for (const auto& file : *files) {
        EXPECT_EQ(file.frames, 24000u) << c.what;
        EXPECT_EQ(file.file.path().parent_path(), folder) << "beside the recording";
        EXPECT_TRUE(open_channel_file(file.file.path())) << c.what;
      }
      auto last = open_channel_audio(*files, ChannelAudioSource::channel(c.files - 1));
      ASSERT_TRUE(last);
      EXPECT_EQ(channel_audio_len(*last), 24000u);
      std::vector<float> window(100);
      ASSERT_TRUE(read_channel_window(*last, 8000, window));
      const double hz = 200.0 + (c.identical ? 0 : 150.0 * double(c.files - 1));
      EXPECT_NEAR(window[10], sine_at(hz, 8010), c.rate == 16000 ? 1e-6 : 2e-3) << c.what;
    }
    EXPECT_TRUE(channel_files_in(folder).empty()) << c.what << ": released files are deleted";
    EXPECT_EQ(sink->fractions(), std::vector<double>{0.95}) << c.what << ": the clock stands, one event";
    EXPECT_EQ(sink->job_ids(), std::vector<std::string>{"session-1"});
  }
}

TEST(ChannelFilesTest, AllChannelsIsTheAverageAndWindowsPastTheEndAreZero) {
  test_support::TempDir dir;
  const auto recording = write_recording(dir.path() / "rec.wav", 2, 16000, 1.0);
  ProgressReporter reporter("s", nullptr);
  auto files = decode_channel_files(recording, reporter);
  ASSERT_TRUE(files && files->size() == 2);
  auto all = open_channel_audio(*files, ChannelAudioSource::all_channels());
  ASSERT_TRUE(all);
  std::vector<float> window(200);
  ASSERT_TRUE(read_channel_window(*all, 15900, window));
  EXPECT_NEAR(window[50], (sine_at(200, 15950) + sine_at(350, 15950)) / 2, 1e-6);
  EXPECT_EQ(window[100], 0.0f);
  EXPECT_EQ(window[199], 0.0f);
  ChannelAudio empty;
  EXPECT_EQ(read_channel_window(empty, 0, window).error(), "no channels");
  EXPECT_EQ(channel_audio_len(empty), 0u);
}

TEST(ChannelFilesTest, RefusalsAndTheirTexts) {
  test_support::TempDir dir;
  ProgressReporter reporter("s", nullptr);
  auto nine = decode_channel_files(write_recording(dir.path() / "nine.wav", 9, 16000, 0.1), reporter);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error(), "Local transcription supports at most 8 audio channels; the recording declares 9.");
  EXPECT_TRUE(channel_files_in(dir.path()).empty());

  EXPECT_FALSE(decode_channel_files(dir.path() / "missing.wav", reporter));

  auto one = decode_channel_files(write_recording(dir.path() / "mono.wav", 1, 16000, 0.1), reporter);
  ASSERT_TRUE(one);
  EXPECT_EQ(open_channel_audio(*one, ChannelAudioSource::channel(1)).error(), "recording has no channel 1");
  EXPECT_EQ(open_channel_audio({}, ChannelAudioSource::all_channels()).error(), "no channel files to diarize");

  write_recording((*one)[0].file.path(), 2, 44100, 0.1, false, audio_utils::SampleFormat::Int);
  EXPECT_EQ(open_channel_audio(*one, ChannelAudioSource::channel(0)).error(),
            "channel file must be 16 kHz mono float, got 44100 Hz x2 Int");
}

TEST(ChannelFilesTest, CancellationStopsTheDecodingAndLeavesNoFile) {
  test_support::TempDir dir;
  const auto recording = write_recording(dir.path() / "rec.wav", 2, 16000, 3.0);
  for (int questions : {0, 3}) {  // before the decoding, and at a chunk of it
    auto sink = fake_sink();
    sink->cancel_after(questions);
    ProgressReporter reporter("s", sink);
    auto files = decode_channel_files(recording, reporter);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), kLocalCancelledText);
    EXPECT_TRUE(channel_files_in(dir.path()).empty()) << questions;
  }
}

TEST(ChannelFilesTest, ProgressDuringDecodingAtMostEveryFiveSeconds) {
  test_support::TempDir dir;
  const auto recording = write_recording(dir.path() / "rec.wav", 1, 16000, 3.0);  // 47 chunks of 1024
  async::testing::PausedClock paused;
  auto sink = fake_sink();
  struct Ticking : BatchProgressSink {
    std::shared_ptr<FakeSink> inner;
    void emit(std::string_view id, const tessarin_interface::BatchStreamEvent& e) override {
      inner->emit(id, e);
    }
    bool cancelled() const override {
      async::Clock::global().advance(std::chrono::seconds(1));  // each check one second later
      return false;
    }
  };
  auto ticking = std::make_shared<Ticking>();
  ticking->inner = sink;
  ProgressReporter reporter("s", ticking);
  ASSERT_TRUE(decode_channel_files(recording, reporter));
  const auto sent = sink->fractions();
  EXPECT_EQ(sent.size(), 10u) << "49 checks one second apart: one event every 5 s";
}

TEST(ChannelTempFileTest, PlacesAndFallbacks) {
  test_support::TempDir dir;
  const auto named_ok = [](const std::filesystem::path& p) {
    const auto name = p.filename().string();
    return name.starts_with("corvane_channel_") && name.ends_with(".wav") && name.size() == 16 + 6 + 4;
  };
  auto beside = create_channel_temp_file(dir.path());
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->path().parent_path(), dir.path());
  EXPECT_TRUE(named_ok(beside->path()));

  auto fallback = create_channel_temp_file(dir.path() / "gone");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->path().parent_path(), std::filesystem::temp_directory_path());

  EXPECT_FALSE(create_channel_temp_file(dir.path() / "audio-recovery")) << "no fallback for audio-recovery";
  std::filesystem::create_directory(dir.path() / "audio-recovery");
  auto recovery = create_channel_temp_file(dir.path() / "audio-recovery");
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->path().parent_path(), dir.path() / "audio-recovery");

  const auto path = recovery->path();
  {
    ChannelTempFile moved = std::move(*recovery);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vaviroru2_core
