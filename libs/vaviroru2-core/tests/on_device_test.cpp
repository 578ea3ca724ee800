#include <vaviroru2-core/on_device.hpp>

#include <vaviroru2-core/channel_files.hpp>

#include <async/testing.hpp>
#include <base/log.hpp>
#include <test-support/temp_dir.hpp>
#include <transcribe-sorvel/fake_engine.hpp>

#include <gtest/gtest.h>

#include <cmath>

#include "fake_sink.hpp"
#include "wav_fixtures.hpp"

namespace vaviroru2_core {
namespace {

using namespace testing;
using transcribe_sorvel::FakeSorvelEngine;
using transcribe_sorvel::SorvelChannelResult;
using transcribe_sorvel::SorvelError;
using transcribe_sorvel::SorvelModel;

class OnDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = base::log::set_subscriber(log_); }
  void TearDown() override { base::log::set_subscriber(previous_); }

  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& e : log_->events()) n += e.name == name;
    return n;
  }
  std::string field(std::string_view event, std::string_view name, std::size_t nth = 0) const {
    for (const auto& e : log_->events()) {
      if (e.name != event || nth-- > 0) continue;
      for (const auto& f : e.fields)
        if (f.name == name) return base::log::format_value(f.value);
    }
    return "<missing>";
  }
  // An engine that answers every chunk with "chunk <n>" and one span at 1 s.
  void succeed() {
    engine_.on_transcribe_chunk = [this](SorvelModel model, const std::filesystem::path& wav) {
      models_.push_back(model);
      auto reader = audio_utils::WavReader::open(wav);
      EXPECT_TRUE(reader && reader->spec().sample_rate == 16000 && reader->spec().channels == 1);
      EXPECT_TRUE(wav.filename().string().starts_with("sorvel_channel_"));
      chunk_files_.push_back(wav);
      SorvelChannelResult r;
      r.transcript = "chunk " + std::to_string(chunk_files_.size());
      r.spans = {{r.transcript, 1.0, 0.5}};
      return std::expected<SorvelChannelResult, SorvelError>(r);
    };
  }
  std::expected<std::vector<SorvelChannelResult>, std::string> run(const std::filesystem::path& path, SorvelModel model,
                                                                  std::optional<std::uint32_t> speakers = std::nullopt,
                                                                  bool with_context = true) {
    ProgressReporter reporter("session", with_context ? sink_ : nullptr);
    OnDeviceEngines engines{&engine_, vad_};
    return sorvel_transcribe_file(model, path, std::nullopt, speakers, reporter, engines);
  }

  test_support::TempDir dir_;
  async::testing::PausedClock paused_;
  std::shared_ptr<FakeSink> sink_ = fake_sink();
  FakeSorvelEngine engine_;
  std::vector<SorvelModel> models_;
  std::vector<std::filesystem::path> chunk_files_;
  audio_chunking::VadModelFactory vad_ = audio_chunking::silero_vad_new;
  std::shared_ptr<base::log::CapturingSubscriber> log_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
};

TEST_F(OnDeviceTest, FixedChunksThroughASucceedingEngine) {
  succeed();
  const auto path = write_signal(dir_.path() / "rec.wav", 1, 62.5, [](double t, int) { return tone(300, t); });
  auto result = run(path, SorvelModel::parakeet_batch);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0].transcript, "chunk 1 chunk 2 chunk 3");
  ASSERT_EQ((*result)[0].spans.size(), 3u);
  EXPECT_DOUBLE_EQ((*result)[0].spans[1].start, 29.5 + 1.0) << "spans move to their chunk";
  EXPECT_DOUBLE_EQ((*result)[0].duration, 62.5);
  EXPECT_EQ(field("sorvel_channel_chunked", "chunk.count"), "3");
  EXPECT_EQ(field("sorvel_chunk_native_inference_start", "chunk.duration_ms"), "29500");
  EXPECT_EQ(field("sorvel_chunk_native_inference_start", "chunk.sample_start", 2), "944000");
  EXPECT_EQ(field("sorvel_chunk_native_inference_start", "chunk.sample_end", 2), "1000000");
  for (const auto& f : chunk_files_) EXPECT_FALSE(std::filesystem::exists(f)) << "chunk files are deleted";
  EXPECT_TRUE(channel_files_in(dir_.path()).empty());
  EXPECT_EQ(sink_->fractions(), (std::vector<double>{0.05, 0.95}));
}

TEST_F(OnDeviceTest, ThePlatformEngineRefusesEveryChunk) {
  engine_.on_transcribe_chunk = nullptr;  // refuses as this platform does
  {
    const auto path = write_signal(dir_.path() / "mono.wav", 1, 40, [](double t, int) { return tone(300, t); });
    auto result = run(path, SorvelModel::parakeet_streaming);
    EXPECT_EQ(result.error(), "Sorvel failed to transcribe all 1 audio channel(s).");
    EXPECT_EQ(count("sorvel_chunk_native_inference_failed"), 2u);
    EXPECT_EQ(count("sorvel_channel_transcription_failed"), 1u);
  }
  {
    // A silent microphone and speech on the other side: the microphone's chunks are skipped.
    const auto path =
        write_signal(dir_.path() / "stereo.wav", 2, 10, [](double t, int c) { return c == 0 ? 0.0f : tone(300, t); });
    auto result = run(path, SorvelModel::parakeet_batch);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].transcript, "");
    EXPECT_DOUBLE_EQ((*result)[0].duration, 10.0);
    EXPECT_DOUBLE_EQ((*result)[1].duration, 0.05) << "a placeholder";
    EXPECT_EQ(count("sorvel_direct_mic_chunk_skipped"), 1u);
  }
  const transcribe_sorvel::SorvelError refused = SorvelError::unsupported_platform();
  EXPECT_EQ(refused.to_string(), "Sorvel is only available on macOS Apple Silicon");
  EXPECT_TRUE(channel_files_in(dir_.path()).empty());
}

TEST_F(OnDeviceTest, ChannelsDuplicatesAndRefusals) {
  succeed();
  const auto same = write_signal(dir_.path() / "same.wav", 2, 3, [](double t, int) { return tone(300, t); });
  auto result = run(same, SorvelModel::parakeet_batch);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 1u);
  EXPECT_EQ(field("sorvel_channels_prepared", "audio.source_channel_count"), "2");
  EXPECT_EQ(field("sorvel_channels_prepared", "audio.transcribed_channel_count"), "1");
  EXPECT_EQ(count("sorvel_direct_mic_chunk_skipped"), 0u);

  const auto nine = write_recording(dir_.path() / "nine.wav", 9, 16000, 0.1);
  EXPECT_EQ(run(nine, SorvelModel::parakeet_batch).error(),
            "Local transcription supports at most 8 audio channels; the recording declares 9.");
  EXPECT_TRUE(run(write_recording(dir_.path() / "eight.wav", 8, 16000, 0.5), SorvelModel::parakeet_batch));

  sink_->cancel();
  EXPECT_EQ(run(dir_.path() / "missing.wav", SorvelModel::parakeet_batch).error(), kLocalCancelledText)
      << "cancelled before the file is opened";
  EXPECT_TRUE(run(dir_.path() / "missing.wav", SorvelModel::parakeet_batch, std::nullopt, false).error().size() > 0);
  EXPECT_TRUE(channel_files_in(dir_.path()).empty());
}

TEST_F(OnDeviceTest, CancellationDuringDecodingLeavesNoFile) {
  succeed();
  const auto path = write_signal(dir_.path() / "rec.wav", 2, 5, [](double t, int c) { return tone(300 + 200 * c, t); });
  sink_->cancel_after(5);
  EXPECT_EQ(run(path, SorvelModel::parakeet_batch).error(), kLocalCancelledText);
  EXPECT_TRUE(channel_files_in(dir_.path()).empty());
  EXPECT_TRUE(chunk_files_.empty());
}

TEST_F(OnDeviceTest, ProgressPerChannelAndNoneWithoutContext) {
  succeed();
  const auto path =
      write_signal(dir_.path() / "three.wav", 3, 2, [](double t, int c) { return tone(300 + 200 * c, t); });
  ASSERT_TRUE(run(path, SorvelModel::parakeet_batch));
  const auto sent = sink_->fractions();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_DOUBLE_EQ(sent[0], 0.05);
  EXPECT_DOUBLE_EQ(sent[1], 0.35);
  EXPECT_DOUBLE_EQ(sent[2], 0.65);
  EXPECT_DOUBLE_EQ(sent[3], 0.95);
  auto quiet = fake_sink();
  sink_ = quiet;
  ASSERT_TRUE(run(path, SorvelModel::parakeet_batch, std::nullopt, false));
  EXPECT_TRUE(quiet->fractions().empty());
}

TEST_F(OnDeviceTest, DiarizationRunsOnTheChannelTheSpeakerCountNames) {
  succeed();
  std::vector<std::uint32_t> asked;
  engine_.on_diarize = [&](std::vector<float> samples, std::uint32_t speakers) {
    asked.push_back(speakers);
    EXPECT_EQ(samples.size(), 32000u);
    return std::expected<std::vector<transcribe_sorvel::SpeechTurn>, SorvelError>(
        std::vector<transcribe_sorvel::SpeechTurn>{{0, 1, 0}, {1, 2, 1}});
  };
  const auto mono = write_signal(dir_.path() / "mono.wav", 1, 2, [](double t, int) { return tone(300, t); });
  auto one = run(mono, SorvelModel::parakeet_batch, 2);
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0].turns.size(), 2u);
  const auto stereo =
      write_signal(dir_.path() / "stereo.wav", 2, 2, [](double t, int c) { return tone(300 + 500 * c, t); });
  auto two = run(stereo, SorvelModel::parakeet_batch, 3);
  ASSERT_TRUE(two);
  EXPECT_TRUE((*two)[0].turns.empty());
  EXPECT_EQ((*two)[1].turns.size(), 2u);
  ASSERT_TRUE(run(stereo, SorvelModel::parakeet_batch, 2));
  const auto three =
      write_signal(dir_.path() / "three.wav", 3, 2, [](double t, int c) { return tone(300 + 200 * c, t); });
  ASSERT_TRUE(run(three, SorvelModel::parakeet_batch, 5));
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{2, 2})) << "mono with 2; the second channel with 3 - 1; never else";

  engine_.on_diarize = nullptr;  // the platform refuses: logged, the transcript goes on
  ASSERT_TRUE(run(mono, SorvelModel::parakeet_batch, 2));
  EXPECT_EQ(count("sorvel_channel_diarization_failed"), 1u);
}

TEST_F(OnDeviceTest, DiarizationUpToTenMinutesOfAudio) {
  succeed();
  std::size_t diarized = 0;
  engine_.on_diarize = [&](std::vector<float>, std::uint32_t) {
    ++diarized;
    return std::expected<std::vector<transcribe_sorvel::SpeechTurn>, SorvelError>(std::vector<transcribe_sorvel::SpeechTurn>{});
  };
  const auto at_limit = write_signal(dir_.path() / "limit.wav", 1, 600.0, [](double, int) { return 0.1f; });
  ASSERT_TRUE(run(at_limit, SorvelModel::parakeet_batch, 2));
  EXPECT_EQ(diarized, 1u) << "9,600,000 samples are diarized";
  const auto longer = write_signal(dir_.path() / "longer.wav", 1, 600.0000625, [](double, int) { return 0.1f; });
  ASSERT_TRUE(run(longer, SorvelModel::parakeet_batch, 2));
  EXPECT_EQ(diarized, 1u) << "9,600,001 are not";
  EXPECT_EQ(field("sorvel_diarization_skipped_for_long_recording", "audio.duration_seconds"), "600.0000625");
  EXPECT_EQ(field("sorvel_diarization_skipped_for_long_recording", "diarization.max_duration_seconds"), "600");
}

// Voice activity from the frame's level.
struct LevelVad : audio_chunking::VadModel {
  std::expected<float, audio_chunking::VadError> predict(std::span<const float> frame, std::uint32_t) override {
    double sum = 0;
    for (float x : frame) sum += double(x) * x;
    return std::sqrt(sum / double(frame.size())) > 0.05 ? 0.95f : 0.05f;
  }
};

TEST_F(OnDeviceTest, SpeechAwareChunksForTheMultilingualModels) {
  succeed();
  vad_ = [] { return std::expected<std::unique_ptr<audio_chunking::VadModel>, audio_chunking::VadError>(std::make_unique<LevelVad>()); };
  // Speech 1-5 s and 9-14 s, silence around.
  const auto path = write_signal(dir_.path() / "rec.wav", 1, 16, [](double t, int) {
    return (t >= 1 && t < 5) || (t >= 9 && t < 14) ? tone(300, t) : 0.0f;
  });
  auto result = run(path, SorvelModel::qwen3_small);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(field("sorvel_channel_chunked", "chunk.strategy"), "speech-aware");
  EXPECT_EQ(field("sorvel_channel_chunked", "chunk.count_known"), "false");
  EXPECT_EQ(chunk_files_.size(), 2u);
  EXPECT_EQ(models_.front(), SorvelModel::qwen3_small);
  EXPECT_EQ((*result)[0].transcript, "chunk 1 chunk 2");
}

}  // namespace
}  // namespace vaviroru2_core
