// Upload limits, the split decision, the request time limit and the cut into MP3 segments.
#include "vaviroru2-core/upload_limits.hpp"

#include "vaviroru2-core/openai_progressive.hpp"

#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <audio-utils/wav.hpp>
#include <mp3/convert.hpp>
#include <mp3/frames.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>
#include <test-support/tmpfs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace vaviroru2_core {
namespace {

using audio_utils::Duration;
using tessarin_client::AdapterKind;
using namespace std::chrono_literals;

TEST(UploadLimits, ByAdapterAndModel) {
  const struct {
    AdapterKind kind;
    std::optional<std::string> model;
    std::uint64_t bytes;
    std::uint64_t seconds;
  } cases[] = {
      {AdapterKind::wisprflow, {}, kNoByteLimit, 350},
      {AdapterKind::openai, {}, 26214400, 1500},
      {AdapterKind::openai, "auto", 26214400, 1500},
      {AdapterKind::openai, "gpt-4o-transcribe-diarize", 26214400, 1390},
      {AdapterKind::openai, "gpt-4o-transcribe-diarize ", 26214400, 1500},
      {AdapterKind::openrouter, {}, 26214400, 600},
      {AdapterKind::siliconflow, {}, 52428800, 3000},
      {AdapterKind::zai, {}, 26214400, 25},
      {AdapterKind::meta, {}, kNoByteLimit, 590},
      {AdapterKind::google_generative_ai, {}, 20971520, 900},
      {AdapterKind::groq, {}, 26214400, 1500},
      {AdapterKind::together, {}, 26214400, 1500},
      {AdapterKind::xai, {}, 26214400, 1500},
      {AdapterKind::smallestai, {}, 262144000, 600},
  };
  for (const auto& c : cases) {
    const auto limits = upload_limits(c.kind, c.model);
    ASSERT_TRUE(limits) << tessarin_client::adapter_kind_as_str(c.kind);
    EXPECT_EQ(limits->max_bytes, c.bytes);
    EXPECT_EQ(limits->max_duration.seconds, c.seconds);
  }
  EXPECT_FALSE(upload_limits(AdapterKind::deepgram, {}));
  EXPECT_FALSE(upload_limits(AdapterKind::corvane, {}));
}

TEST(PlanUploadSplit, StrictBoundsAndUnknowns) {
  test_support::TempDir dir;
  const auto file = dir.write_file("a.mp3", std::string(1000, 'x'));
  const UploadLimits limits{1000, {1500, 0}};
  const struct {
    std::optional<Duration> duration;
    UploadLimits limits;
    bool split;
  } cases[] = {
      {Duration{1500, 0}, limits, false},       // exactly the limits
      {Duration{1500, 1000000}, limits, true},  // 1 ms longer
      {Duration{1499, 0}, UploadLimits{999, {1500, 0}}, true},  // one byte too large
      {std::nullopt, limits, false},            // length unknown, size fits
      {std::nullopt, UploadLimits{999, {600, 0}}, true},
      {Duration{1499, 0}, UploadLimits{kNoByteLimit, {1500, 0}}, false},
  };
  for (const auto& c : cases) {
    const auto plan = plan_upload_split(file, c.duration, c.limits);
    EXPECT_EQ(plan.has_value(), c.split);
    if (plan) {
      EXPECT_EQ(plan->seconds, c.limits.max_duration.seconds);
    }
  }
  EXPECT_FALSE(plan_upload_split(file, Duration{99999, 0}, std::nullopt));
  EXPECT_FALSE(plan_upload_split(dir.path() / "missing.mp3", Duration{99999, 0}, limits));
}

TEST(BatchRequestTimeout, TwiceTheLengthPlusFiveMinutesWithinBounds) {
  EXPECT_EQ(batch_request_timeout(std::nullopt), 900s);
  EXPECT_EQ(batch_request_timeout(Duration{300, 0}), 900s);
  EXPECT_EQ(batch_request_timeout(Duration{300, 250000000}), 900500ms);
  EXPECT_EQ(batch_request_timeout(Duration{3600, 0}), 7500s);
  EXPECT_EQ(batch_request_timeout(Duration{10650, 0}), 21600s);
  EXPECT_EQ(batch_request_timeout(Duration{10650, 500000000}), 21600s);
  EXPECT_EQ(batch_request_timeout(Duration{~0ull, 999999999}), 21600s);
}

TEST(EvenUploadSplit, SharesTheDurationInAsManySegments) {
  const struct {
    Duration length;
    std::optional<Duration> duration;
    Duration even;
  } cases[] = {
      {{1500, 0}, Duration{3600, 0}, {1200, 1'000'000}},        // three of 1,200.001 s instead of 1,500, 1,500, 600
      {{25, 0}, Duration{60, 0}, {20, 1'000'000}},
      {{1500, 0}, Duration{3000, 0}, {1500, 0}},                // two already even: the cut as it stands
      {{1500, 0}, Duration{3000, 500'000}, {1000, 2'000'000}},  // just over two: three
      {{1500, 0}, Duration{900, 0}, {1500, 0}},                 // one segment (cut for its bytes)
      {{1500, 0}, std::nullopt, {1500, 0}},
  };
  for (const auto& c : cases) {
    const auto even = even_upload_split(c.length, c.duration);
    EXPECT_EQ(even.seconds, c.even.seconds) << (c.duration ? c.duration->seconds : 0);
    EXPECT_EQ(even.nanoseconds, c.even.nanoseconds) << (c.duration ? c.duration->seconds : 0);
  }
}

std::filesystem::path write_tone(const std::filesystem::path& path, double seconds) {
  auto writer = audio_utils::WavWriter::create(path, {.channels = 1, .sample_rate = 16000}).value();
  const auto frames = static_cast<std::size_t>(seconds * 16000);
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  EXPECT_TRUE(writer.write_floats(samples));
  EXPECT_TRUE(writer.finalize());
  return path;
}

double decoded_seconds(const std::filesystem::path& path) {
  auto decoder = audio_utils::AudioDecoder::open_file(path).value();
  std::vector<float> block(4096);
  std::size_t samples = 0;
  while (const auto n = decoder.read(block)) samples += n;
  return static_cast<double>(samples) / decoder.sample_rate() / static_cast<double>(decoder.channel_count());
}

TEST(SplitBatchUpload, SixtySecondsForZaiGiveTwentyFiveTwentyFiveAndTen) {
  test_support::TempDir dir;
  const auto recovery = dir.path() / "audio-recovery";
  std::filesystem::create_directories(recovery);
  const auto file = write_tone(recovery / "rec.wav", 60);
  const auto limits = upload_limits(AdapterKind::zai, {});
  const auto length = plan_upload_split(file, audio_file_duration(file), limits);
  ASSERT_TRUE(length);
  std::filesystem::path temp;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto split = co_await split_batch_upload(file, *length, "zai");
    EXPECT_TRUE(split.has_value());
    if (!split) co_return;
    temp = split->temp_dir.path();
    EXPECT_EQ(temp.parent_path(), recovery);
    EXPECT_TRUE(temp.filename().string().starts_with(".tmp"));
    EXPECT_EQ(temp.filename().string().size(), 10u);
    EXPECT_EQ(split->segments.size(), 3u);
    if (split->segments.size() != 3) co_return;
    EXPECT_EQ(split->segments[0].filename(), "segment-0000.mp3");
    EXPECT_EQ(split->segments[2].filename(), "segment-0002.mp3");
    const double expected[] = {25, 25, 10};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(decoded_seconds(split->segments[i]), expected[i], 0.1);
  }());
  EXPECT_FALSE(temp.empty());
  EXPECT_FALSE(std::filesystem::exists(temp));  // gone with the handle
}

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The started split gives its segments at once, written side by side; each goes up through OpenAI's
// request as its writer goes on (or whole once written) and arrives as the split writes it. A
// segment whose writer failed is not sent: its opening fails with the split's text.
TEST(StartBatchUploadSplit, SegmentsGoUpAsTheyAreWrittenAndAWriterThatFailedSendsNothing) {
  test_support::TempDir dir;
  const auto file = write_tone(dir.path() / "rec.wav", 60);
  std::filesystem::create_directories(dir.path() / "whole");
  const auto whole = mp3::split_into_mp3_segments(file, dir.path() / "whole", Duration{25, 0});
  ASSERT_TRUE(whole && whole->size() == 3);
  test_support::LoopbackHttpServer openai({}, [](const test_support::RecordedRequest&) {
    return test_support::FakeReply{
        .headers = {{"Content-Type", "text/event-stream"}},
        .body = "data: {\"type\":\"transcript.text.done\",\"text\":\"budget\"}\n\ndata: [DONE]\n\n"};
  });
  const auto open = openai_segment_opener(openai.url("/v1"), "k", {});
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  runtime.block_on([&]() -> async::Task<void> {
    auto starting = start_batch_upload_split(file, Duration{25, 0}, "openai");
    auto split = co_await std::move(starting);
    EXPECT_TRUE(split && split->writing);
    if (!split || !split->writing) co_return;
    EXPECT_EQ(split->segments.size(), 3u);
    for (std::size_t i = 0; i < split->segments.size(); ++i) {
      auto opening = open(split->segment(i));
      auto opened = co_await std::move(opening);
      EXPECT_TRUE(opened) << opened.error().to_string();
      if (!opened) co_return;
      bool result = false;
      while (auto item = co_await (*opened)->next()) {
        result = result || (*item && std::holds_alternative<tessarin_interface::batch_stream_event::Result>(**item));
      }
      EXPECT_TRUE(result) << i;
    }

    auto failed = std::make_shared<mp3::SegmentProgress>();
    failed->finish(false);
    auto refusing = open(SegmentFile{split->segments[0], failed});
    auto refused = co_await std::move(refusing);
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_EQ(refused.error().to_string(), "audio processing error: " + std::string(kSplitFailedText));
    }
  }());
  const auto requests = openai.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(requests[i].body.find("\r\n\r\n" + bytes_of((*whole)[i]) + "\r\n--"), std::string::npos) << i;
  }
}

// A compressed recording is decoded once into the segments' folder and then written side by side
// like a WAV, each segment byte for byte the one-thread split's; the decoded samples go as soon as the
// last writer ends, the folder with the split, also when the split is dropped while writing.
TEST(StartBatchUploadSplit, ACompressedRecordingIsDecodedOnceAndWrittenSideBySide) {
  test_support::TempDir dir;
  const auto recovery = dir.path() / "audio-recovery";
  std::filesystem::create_directories(recovery);
  const auto file = recovery / "audio.mp3";
  ASSERT_TRUE(mp3::wav_to_mp3(write_tone(dir.path() / "rec.wav", 30), file));
  std::filesystem::create_directories(dir.path() / "whole");
  const auto whole = mp3::split_into_mp3_segments(file, dir.path() / "whole", Duration{12, 0});
  ASSERT_TRUE(whole && whole->size() == 3);
  const auto folder_entries = [&] {
    std::vector<std::string> names;
    for (const auto& folder : std::filesystem::directory_iterator(recovery)) {
      if (!folder.is_directory()) continue;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  runtime.block_on([&]() -> async::Task<void> {
    auto starting = start_batch_upload_split(file, Duration{12, 0}, "openai");
    auto split = co_await std::move(starting);
    EXPECT_TRUE(split && split->writing);
    if (!split || !split->writing) co_return;
    EXPECT_EQ(split->segments.size(), 3u);
    EXPECT_EQ(split->writing->folder->path().parent_path(), recovery);
    for (auto& job : split->writing->jobs) (void)co_await job.join();
    for (std::size_t i = 0; i < split->segments.size(); ++i) {
      EXPECT_EQ(bytes_of(split->segments[i]), bytes_of((*whole)[i])) << i;
    }
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"segment-0000.mp3", "segment-0001.mp3", "segment-0002.mp3"}));

    auto dropped = start_batch_upload_split(file, Duration{12, 0}, "openai");
    (void)co_await std::move(dropped);
  }());
  runtime.shutdown();
  EXPECT_TRUE(folder_entries().empty());
}

// A segment long enough to share is encoded in pieces on the runtime's blocking pool (a small pool
// too): one stream of the one-thread split's frames, decoding to as many samples.
TEST(StartBatchUploadSplit, ALongSegmentIsEncodedInPiecesIntoOneStream) {
  test_support::TempDir dir;
  const auto file = write_tone(dir.path() / "rec.wav", 40);
  std::filesystem::create_directories(dir.path() / "whole");
  const auto whole = mp3::split_into_mp3_segments(file, dir.path() / "whole", Duration{60, 0});
  ASSERT_TRUE(whole && whole->size() == 1);
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  runtime.block_on([&]() -> async::Task<void> {
    auto splitting = split_batch_upload(file, Duration{60, 0}, "openai");
    auto split = co_await std::move(splitting);
    EXPECT_TRUE(split) << split.error().to_string();
    if (!split) co_return;
    const auto pieced = mp3::walk_mpeg_frames(split->segments.at(0));
    const auto one = mp3::walk_mpeg_frames(whole->at(0));
    EXPECT_TRUE(pieced && one);
    if (!pieced || !one) co_return;
    EXPECT_EQ(pieced->frames, one->frames);
    EXPECT_EQ(pieced->skipped_bytes, 0u);
    EXPECT_EQ(decoded_seconds(split->segments[0]), decoded_seconds(whole->at(0)));
  }());
}

TEST(SplitBatchUpload, FailuresLeaveNoDirectory) {
  test_support::TempDir dir;
  const auto recovery = dir.path() / "audio-recovery";
  std::filesystem::create_directories(recovery);
  const auto bad = recovery / "bad.wav";
  std::ofstream(bad) << "not audio";
  const auto empty = write_tone(recovery / "empty.wav", 0);
  async::testing::run_paused([&]() -> async::Task<void> {
    auto failed = co_await split_batch_upload(bad, Duration{25, 0}, "zai");
    EXPECT_EQ(failed.error().to_string(), "Brevanto couldn't split this recording for transcription.");
    EXPECT_EQ(failed.error().provider, "zai");
    EXPECT_EQ(failed.error().kind, BatchRunError::Kind::DirectRequestFailed);
    auto nothing = co_await split_batch_upload(empty, Duration{25, 0}, "zai");
    EXPECT_EQ(nothing.error().to_string(), "This recording has no audio to transcribe.");
  }());
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(recovery)) ++left;
  EXPECT_EQ(left, 2u);  // the two recordings only
}

// Writers that run out of disk: the split fails with its text, every segment's progress ends as a
// failure (those not yet begun too), and the folders go (a started split's once its writers end).
TEST(SplitBatchUpload, WritersThatFailFailTheSplitAndEverySegmentLeft) {
  auto disk = test_support::Tmpfs::mount(8 << 20);
  if (!disk) GTEST_SKIP() << disk.error();
  const auto recovery = disk->path() / "audio-recovery";
  std::filesystem::create_directories(recovery);
  const auto file = write_tone(recovery / "rec.wav", 100);  // 6.4 MB; its 25 s segments about 200 KB each
  disk->fill(100 << 10);
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  runtime.block_on([&]() -> async::Task<void> {
    auto starting = start_batch_upload_split(file, Duration{25, 0}, "zai");
    auto split = co_await std::move(starting);
    EXPECT_TRUE(split && split->writing);
    if (!split || !split->writing) co_return;
    EXPECT_EQ(split->segments.size(), 4u);
    for (const auto& progress : split->writing->progress) {
      EXPECT_EQ(progress->wait_past(~0ull).state, mp3::SegmentProgress::State::failed);
    }
    auto whole = split_batch_upload(file, Duration{25, 0}, "zai");
    auto failed = co_await std::move(whole);
    EXPECT_FALSE(failed);
    if (!failed) co_return;
    EXPECT_EQ(failed.error().to_string(), std::string(kSplitFailedText));
  }());
  runtime.shutdown();  // the writers of the first split let the folder go as they end
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(recovery)) ++left;
  EXPECT_EQ(left, 1u);  // the recording only
}

TEST(CreateBatchTempDir, InsideAudioRecoveryOnlyByExactName) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Audio-Recovery");
  auto elsewhere = create_batch_temp_dir(dir.path() / "Audio-Recovery" / "a.wav");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->path().parent_path(), std::filesystem::temp_directory_path());
}

}  // namespace
}  // namespace vaviroru2_core
