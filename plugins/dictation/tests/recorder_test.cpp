#include "dictation-plugin/recorder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <regex>

#include <async/clock.hpp>
#include <async/mpsc.hpp>
#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>

#include "scripted_mic.hpp"
#include "updates_probe.hpp"

namespace dictation {
namespace {

using namespace std::chrono_literals;
using Kind = DictationError::Kind;

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) found.push_back(entry.path());
  return found;
}

// Built outside the co_await expression that passes it: GCC 12 byte-copies a class temporary made
// inside a co_await operand into the coroutine frame, so its strings would be freed from the wrong place.
std::optional<PreviewConfig> with_preview() { return PreviewConfig{"deepgram", "wss://api.example", "key", {}}; }

std::string amplitude(double level) { return write_recording_update(AmplitudeUpdate{level}); }

struct Fixture {
  test_support::TempDir tmp;
  std::shared_ptr<ScriptedMic> mic = std::make_shared<ScriptedMic>();
  UpdatesProbe updates;
};

TEST(Recorder, StopReturnsTheFileWithItsLevelsAndDiscardDeletesItOnce) {
  Fixture f;
  Recorder recorder(nullptr, f.tmp.path());
  auto audio = async::testing::run_paused([&]() -> async::Task<std::expected<RecordedAudio, DictationError>> {
    auto started = co_await recorder.start(f.mic, "USB Mic", "system-dictation-1", std::nullopt, f.updates.sender());
    EXPECT_TRUE(started);
    co_await f.mic->frame(0.5f);               // RMS 0.5: full level
    co_await f.mic->frame(0.5f, 0.0f);         // the echo-cancelled samples are the ones kept
    co_await f.mic->frame(0.0625f);            // 8 × 0.0625
    co_await async::sleep(10ms);
    co_return co_await recorder.stop("system-dictation-1");
  }());
  ASSERT_TRUE(audio) << audio.error().text();
  EXPECT_EQ(f.mic->opened_with, std::make_tuple(std::optional<std::string>("USB Mic"), 16000u, std::size_t{1600}));
  EXPECT_EQ(audio->duration_ms, 300u);
  EXPECT_EQ(audio->transcript, std::nullopt);
  const std::filesystem::path path(audio->file_path);
  EXPECT_EQ(path.parent_path(), f.tmp.path());
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("corvane-dictation-[A-Za-z0-9]{6}\\.wav")));
  EXPECT_EQ(std::filesystem::file_size(path), 68u + 3 * 1600 * 4);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string bytes = f.tmp.read_file(path.filename());
  float second_block_sample = 1;
  std::memcpy(&second_block_sample, bytes.data() + 68 + 1600 * 4, 4);
  EXPECT_EQ(second_block_sample, 0.0f);
  EXPECT_EQ(f.updates.messages(), (std::vector<std::string>{amplitude(1.0), amplitude(0.0), amplitude(0.5)}));

  EXPECT_EQ(recorder.discard(path.string() + ".other"), std::unexpected(DictationError::of(Kind::UnknownRecording)));
  EXPECT_TRUE(recorder.discard(path.string()));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(recorder.discard(path.string()), std::unexpected(DictationError::of(Kind::UnknownRecording)));
}

TEST(Recorder, OnlyTheOwnerEndsARecordingAndCancelDeletesTheFile) {
  Fixture f;
  Recorder recorder(nullptr, f.tmp.path());
  async::testing::run_paused([&]() -> async::Task<void> {
    EXPECT_EQ(co_await recorder.stop("a"), std::unexpected(DictationError::of(Kind::NotActive)));
    EXPECT_TRUE(co_await recorder.cancel("a"));  // nothing active: resolves
    EXPECT_TRUE(co_await recorder.start(f.mic, std::nullopt, "a", std::nullopt, nullptr));
    co_await f.mic->frame(0.2f);
    const auto busy = std::unexpected(DictationError::of(Kind::AlreadyActive));
    EXPECT_EQ(co_await recorder.start(f.mic, std::nullopt, "b", std::nullopt, nullptr), busy);
    EXPECT_EQ(co_await recorder.stop("b"), busy);
    EXPECT_EQ(co_await recorder.cancel("b"), busy);
    EXPECT_EQ(files_in(f.tmp.path()).size(), 1u);
    EXPECT_TRUE(co_await recorder.cancel("a"));
    EXPECT_TRUE(files_in(f.tmp.path()).empty());
    EXPECT_EQ(co_await recorder.stop("a"), std::unexpected(DictationError::of(Kind::NotActive)));
  }());
  EXPECT_TRUE(f.updates.messages().empty());  // no updates channel: no level
}

TEST(Recorder, ARecordingNobodyStopsEndsAfter300SecondsAndWaitsInTheSlot) {
  Fixture f;
  auto preview_blocks = std::make_shared<int>(0);
  // A preview that keeps taking blocks and would answer once the audio ends.
  PreviewSession session = [preview_blocks](PreviewConfig, PreviewAudioReceiver audio,
                                            UpdateSender) -> async::Task<std::optional<std::string>> {
    while (co_await audio.recv()) ++*preview_blocks;
    co_return "too late";
  };
  Recorder recorder(session, f.tmp.path());
  auto audio = async::testing::run_paused([&]() -> async::Task<std::expected<RecordedAudio, DictationError>> {
    EXPECT_TRUE(co_await recorder.start(f.mic, std::nullopt, "a", with_preview(), f.updates.sender()));
    const auto began = async::Clock::global().now();
    while (co_await f.mic->frame(0.1f)) {
    }
    EXPECT_LE(async::Clock::global().now() - began, 300s + 100ms);
    co_await async::sleep(1h);
    EXPECT_EQ(co_await recorder.start(f.mic, std::nullopt, "b", std::nullopt, nullptr),
              std::unexpected(DictationError::of(Kind::AlreadyActive)));
    co_return co_await recorder.stop("a");
  }());
  ASSERT_TRUE(audio) << audio.error().text();
  EXPECT_GE(audio->duration_ms, 299'900u);
  EXPECT_LE(audio->duration_ms, 300'000u);
  EXPECT_EQ(audio->transcript, std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(audio->file_path), 68u + audio->duration_ms * 16 * 4);
  EXPECT_GT(*preview_blocks, 2900);
  for (const auto& message : f.updates.messages()) EXPECT_NE(message, R"({"type":"previewUnavailable"})");
}

TEST(Recorder, PreviewOutcomes) {
  struct Case {
    const char* name;
    bool stuck;          // the session takes no block
    int frames;
    bool mic_ends;       // the stream ends by itself before the stop
    std::optional<std::string> transcript;
  };
  const Case cases[] = {
      {"stopped: the session's final text", false, 3, false, "hello world"},
      {"the stream ended by itself: no preview wait", false, 3, true, std::nullopt},
      {"32 blocks waiting: preview given up, recording goes on", true, 40, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto blocks = std::make_shared<int>(0);
    const bool stuck = c.stuck;
    PreviewSession session = [blocks, stuck](PreviewConfig, PreviewAudioReceiver audio,
                                             UpdateSender) -> async::Task<std::optional<std::string>> {
      if (stuck) co_await async::sleep(24h);
      while (co_await audio.recv()) ++*blocks;
      co_return "hello world";
    };
    Recorder recorder(session, f.tmp.path());
    auto audio = async::testing::run_paused([&]() -> async::Task<std::expected<RecordedAudio, DictationError>> {
      EXPECT_TRUE(co_await recorder.start(f.mic, std::nullopt, "a", with_preview(), f.updates.sender()));
      for (int i = 0; i < c.frames; ++i) co_await f.mic->frame(0.0f);
      if (c.mic_ends) f.mic->end();
      co_await async::sleep(10ms);
      co_return co_await recorder.stop("a");
    }());
    ASSERT_TRUE(audio) << audio.error().text();
    EXPECT_EQ(audio->transcript, c.transcript);
    EXPECT_EQ(audio->duration_ms, static_cast<std::uint64_t>(c.frames) * 100);
    EXPECT_EQ(f.updates.messages(), std::vector<std::string>(c.frames, amplitude(0.0)));
    if (!c.stuck && !c.mic_ends) { EXPECT_EQ(*blocks, c.frames); }
  }
}

TEST(Recorder, APreviewWithoutAnUpdatesChannelDoesNotRun) {
  Fixture f;
  bool ran = false;
  PreviewSession session = [&ran](PreviewConfig, PreviewAudioReceiver, UpdateSender) -> async::Task<std::optional<std::string>> {
    ran = true;
    co_return "x";
  };
  Recorder recorder(session, f.tmp.path());
  auto audio = async::testing::run_paused([&]() -> async::Task<std::expected<RecordedAudio, DictationError>> {
    EXPECT_TRUE(co_await recorder.start(f.mic, std::nullopt, "a", with_preview(), nullptr));
    co_await f.mic->frame(0.3f);
    co_await async::sleep(10ms);
    co_return co_await recorder.stop("a");
  }());
  ASSERT_TRUE(audio);
  EXPECT_FALSE(ran);
  EXPECT_EQ(audio->transcript, std::nullopt);
}

TEST(Recorder, CaptureFailuresLeaveNoFile) {
  Fixture f;
  Recorder recorder(nullptr, f.tmp.path());
  async::testing::run_paused([&]() -> async::Task<void> {
    // In the middle of a recording: the stop reports it and the file is gone.
    EXPECT_TRUE(co_await recorder.start(f.mic, std::nullopt, "a", std::nullopt, f.updates.sender()));
    co_await f.mic->frame(0.2f);
    f.mic->error(audio_actual::CaptureError(audio_actual::CaptureError::Kind::MicStreamEnded));
    co_await async::sleep(10ms);
    auto stopped = co_await recorder.stop("a");
    EXPECT_EQ(stopped.error().text(), "microphone capture failed: mic_stream_ended");
    EXPECT_TRUE(files_in(f.tmp.path()).empty());

    // At the open: nothing is created and the slot is free again.
    f.mic->open_error = "no input device found";
    auto refused = co_await recorder.start(f.mic, std::nullopt, "b", std::nullopt, nullptr);
    EXPECT_EQ(refused.error().text(), "microphone capture failed: no input device found");
    EXPECT_TRUE(files_in(f.tmp.path()).empty());
    f.mic->open_error.reset();
    EXPECT_TRUE(co_await recorder.start(f.mic, std::nullopt, "c", std::nullopt, nullptr));
    EXPECT_TRUE(co_await recorder.cancel("c"));
  }());
}

TEST(Recorder, AMicrophoneThatIsSlowToOpenHoldsUpNoOtherCall) {
  Fixture f;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  f.mic->gate = &gate;
  Recorder recorder(nullptr, f.tmp.path());
  async::testing::run_paused([&]() -> async::Task<void> {
    auto starting = async::spawn(recorder.start(f.mic, std::nullopt, "a", std::nullopt, nullptr));
    co_await async::yield_now();
    // The slot is reserved while the device starts on the blocking pool; other calls answer at once.
    EXPECT_EQ(co_await recorder.stop("b"), std::unexpected(DictationError::of(Kind::AlreadyActive)));
    EXPECT_EQ(co_await recorder.start(f.mic, std::nullopt, "b", std::nullopt, nullptr),
              std::unexpected(DictationError::of(Kind::AlreadyActive)));
    release.set_value();
    auto started = co_await starting.join();
    EXPECT_TRUE(started && *started);
    EXPECT_TRUE(co_await recorder.stop("a"));
  }());
}

TEST(Recorder, LevelsAndDurations) {
  const std::vector<float> loud(1600, 0.5f), silent(1600, 0.0f), quiet(1600, 0.0625f);
  EXPECT_EQ(block_level(loud), 1.0);
  EXPECT_EQ(block_level(silent), 0.0);
  EXPECT_EQ(block_level(quiet), 0.5);
  EXPECT_EQ(block_level({}), 0.0);
  EXPECT_EQ(duration_ms_for(1600), 100u);
  EXPECT_EQ(duration_ms_for(16000), 1000u);
  EXPECT_EQ(duration_ms_for(15), 0u);
  EXPECT_EQ(duration_ms_for(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max() / 16000);
}

}  // namespace
}  // namespace dictation
