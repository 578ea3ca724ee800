// The root's clean-up passes over the sessions directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <actor/spawn.hpp>
#include <async/testing.hpp>
#include <audio-utils/wav.hpp>
#include <mp3/convert.hpp>
#include <test-support/temp_dir.hpp>

#include "fakes.hpp"
#include "listener-core/root/cleanup.hpp"

namespace listener_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::vector<std::string> error_lines(const RecordingRuntime& runtime) {
  std::vector<std::string> out;
  for (auto& event : runtime.errors()) {
    const auto& error = std::get<AudioError>(event);
    out.push_back(error.session_id + "|" + error.error);
  }
  return out;
}

TEST(CleanupOutcome, MessagesAndPendingTable) {
  EXPECT_EQ(cleanup_outcome_message(CleanupKind::Recovery, std::nullopt), "audio_recovery_completed");
  EXPECT_EQ(cleanup_outcome_message(CleanupKind::Deletion, std::nullopt), "audio_deletion_completed");
  EXPECT_EQ(cleanup_outcome_message(CleanupKind::Deletion, "disk gone"), "audio_deletion_failed: disk gone");
  struct Case {
    std::optional<CleanupKind> pending_before;
    CleanupKind kind;
    bool fails;
    std::optional<CleanupKind> pending_after;
    std::vector<std::string> reported;
  };
  const std::vector<Case> cases{
      {std::nullopt, CleanupKind::Recovery, false, std::nullopt, {}},
      {std::nullopt, CleanupKind::Deletion, false, std::nullopt, {"s|audio_deletion_completed"}},
      {std::nullopt, CleanupKind::Deletion, true, CleanupKind::Deletion, {"s|audio_deletion_failed: boom"}},
      {CleanupKind::Deletion, CleanupKind::Recovery, false, std::nullopt, {"s|audio_deletion_completed"}},
      {CleanupKind::Deletion, CleanupKind::Recovery, true, CleanupKind::Recovery, {"s|audio_recovery_failed: boom"}},
  };
  for (const auto& c : cases) {
    RecordingRuntime runtime(fs::path("/nowhere"));
    PendingCleanup pending;
    if (c.pending_before) pending["s"] = *c.pending_before;
    record_cleanup_outcome(pending, runtime, "s", c.kind, c.fails ? std::optional<ChunkError>(ChunkError{"boom"}) : std::nullopt);
    EXPECT_EQ(pending.contains("s") ? std::optional<CleanupKind>(pending["s"]) : std::nullopt, c.pending_after);
    EXPECT_EQ(error_lines(runtime), c.reported);
  }
}

TEST(RootCleanup, StartUpPassOnAnEmptyDirectoryReportsOnceWithoutRetry) {
  test_support::TempDir tmp;
  auto runtime = std::make_shared<RecordingRuntime>(tmp.path());
  async::testing::run_paused([&]() -> async::Task<void> {
    auto pass = co_await run_session_cleanup(runtime, {}, {}, {});
    EXPECT_FALSE(pass.retry);
    EXPECT_TRUE(pass.pending.empty());
  }());
  EXPECT_THAT(error_lines(*runtime), ElementsAre("|audio_deletion_completed"));
}

TEST(RootCleanup, InUseMarkedFolderAndMissingBaseDirectoryAskForARetry) {
  test_support::TempDir tmp;
  tmp.write_file(fs::path("sessions") / kUuid / ".delete-audio-on-stop", "");
  tmp.write_file(fs::path("sessions") / kUuid / "audio.mp3", "x");
  auto runtime = std::make_shared<RecordingRuntime>(tmp.path());
  async::testing::run_paused([&]() -> async::Task<void> {
    std::set<std::string> in_use{std::string(kUuid)};
    PendingCleanup pending;
    pending[kUuid] = CleanupKind::Deletion;
    auto deferred = co_await run_session_cleanup(runtime, in_use, pending, {});
    EXPECT_TRUE(deferred.retry);
    EXPECT_TRUE(deferred.pending.contains(kUuid));
    runtime->set_base_dir(std::unexpected(std::string("settings unreadable")));
    auto failed = co_await run_session_cleanup(runtime, {}, deferred.pending, {});
    EXPECT_TRUE(failed.retry);
    EXPECT_TRUE(failed.pending.contains(kUuid));
    runtime->set_base_dir(tmp.path());
    auto done = co_await run_session_cleanup(runtime, {}, failed.pending, {});
    EXPECT_FALSE(done.retry);
  }());
  EXPECT_THAT(error_lines(*runtime),
              ElementsAre("|audio_deletion_failed: Cleanup is deferred while the recording is in use",
                          "|audio_deletion_failed: settings unreadable", std::string(kUuid) + "|audio_deletion_completed",
                          "|audio_deletion_completed"));
  EXPECT_FALSE(fs::exists(tmp.path() / "sessions" / kUuid / "audio.mp3"));
}

TEST(RootCleanup, SupervisorEndSchedulesOnePassThirtySecondsLater) {
  test_support::TempDir tmp;
  auto runtime = std::make_shared<RecordingRuntime>(tmp.path());
  auto world = std::make_shared<testing::FakeWorld>();
  async::testing::run_paused([&]() -> async::Task<void> {
    auto root = co_await testing::spawn_root(runtime, testing::make_children(world, false));
    auto params = testing::params_for(kUuid);
    params.retain_audio = false;
    (void)co_await testing::start_session(root, params);
    tmp.write_file(fs::path("sessions") / kUuid / ".delete-audio-on-stop", "");  // as the recorder leaves it
    tmp.write_file(fs::path("sessions") / "other" / ".delete-audio-on-stop", "");
    tmp.write_file(fs::path("sessions") / "other" / "audio.mp3", "x");
    co_await testing::stop_session(root);
    co_await testing::wait_until([&] { return !testing::inactive_events(*runtime).empty(); });
    co_await async::sleep(29s);
    EXPECT_TRUE(fs::exists(tmp.path() / "sessions" / "other" / "audio.mp3"));
    co_await async::sleep(2s);
    EXPECT_FALSE(fs::exists(tmp.path() / "sessions" / "other" / "audio.mp3"));
    co_await root.stop_and_wait(std::nullopt, 1s);
  }());
  EXPECT_THAT(testing::session_errors(*runtime, ""), ElementsAre("audio_deletion_completed", "audio_deletion_completed"));
}

// What a killed capture leaves: a recovery chunk still named ".part" and a raw-tap segment without its
// sidecar. The shipped app starts the root without a decoder of its own; the default one measures the
// chunk, and the first pass finishes the raw segment.
TEST(RootCleanup, StartUpPassFinishesAKilledCapturesChunkAndRawSegmentWithTheDefaultDecoder) {
  test_support::TempDir tmp;
  const auto session = tmp.path() / "sessions" / kUuid;
  fs::create_directories(session / "audio-recovery");
  const auto wav = tmp.path() / "tone.wav";
  {
    auto writer = audio_utils::WavWriter::create(wav, {.channels = 1, .sample_rate = 16000, .bits_per_sample = 16,
                                                       .format = audio_utils::SampleFormat::Int});
    ASSERT_TRUE(writer);
    for (int i = 0; i < 32000; ++i) ASSERT_TRUE(writer->write_int((i % 40) * 200 - 4000));
    ASSERT_TRUE(writer->finalize());
  }
  ASSERT_TRUE(mp3::wav_to_mp3(wav, session / "audio-recovery" / "1000-0-0.mp3"));
  fs::rename(session / "audio-recovery" / "1000-0-0.mp3", session / "audio-recovery" / "1000-0-0.part");
  {
    auto raw = audio_utils::WavWriter::create(session / "raw_mic.1000.wav",
                                              {.channels = 1, .sample_rate = 48000, .format = audio_utils::SampleFormat::Float});
    ASSERT_TRUE(raw);
    const std::vector<float> samples(4800, 0.25f);
    ASSERT_TRUE(raw->write_floats(samples));
    ASSERT_TRUE(raw->finalize());
  }

  auto runtime = std::make_shared<RecordingRuntime>(tmp.path());
  async::testing::run_paused([&]() -> async::Task<void> {
    RootArgs args{runtime, nullptr, nullptr, AudioLengthDecoder{}};
    auto spawned = co_await actor::spawn(root_actor_name(), RootActor{}, std::move(args));
    EXPECT_TRUE(spawned);
    if (spawned) co_await spawned->actor.stop_and_wait(std::nullopt, 1s);
  }());
  std::vector<std::string> chunks;
  for (const auto& entry : fs::directory_iterator(session / "audio-recovery")) chunks.push_back(entry.path().filename());
  ASSERT_EQ(chunks.size(), 1u);
  auto finished = parse_finished_chunk_name(chunks[0]);
  ASSERT_TRUE(finished) << chunks[0];
  EXPECT_NEAR(static_cast<double>(finished->end_ms), 2000.0, 100.0);
  EXPECT_FALSE(fs::exists(session / "raw_mic.1000.wav"));
  EXPECT_TRUE(fs::exists(session / "raw_mic.1000.flac"));
  EXPECT_TRUE(fs::exists(session / "raw_mic.1000.json"));
}

}  // namespace
}  // namespace listener_core
