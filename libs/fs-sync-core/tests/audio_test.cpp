// A session's audio: found, described, copied, deleted and imported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <async/clock.hpp>
#include <audio-test/signals.hpp>
#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>
#include <fs-sync-core/audio.hpp>
#include <test-support/temp_dir.hpp>

namespace fs_sync_core {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

fs::path write_wav(const fs::path& path, std::uint32_t rate, const std::vector<float>& samples) {
  fs::create_directories(path.parent_path());
  auto writer = audio_utils::WavWriter::create(path, {.channels = 1, .sample_rate = rate});
  for (float s : samples) EXPECT_TRUE(writer->write_float(s));
  EXPECT_TRUE(writer->finalize());
  return path;
}

void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(AudioTimeText, Table) {
  constexpr std::int64_t kNoon = 1709294400;  // 2024-03-01T12:00:00Z
  const std::tuple<std::int64_t, std::uint32_t, const char*> cases[] = {
      {kNoon, 0, "2024-03-01T12:00:00+00:00"},
      {kNoon, 500'000'000, "2024-03-01T12:00:00.500+00:00"},
      {kNoon, 123'456'700, "2024-03-01T12:00:00.123456700+00:00"},
      {kNoon, 1'000, "2024-03-01T12:00:00.000001+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
  };
  for (const auto& [seconds, nanos, text] : cases) EXPECT_EQ(audio_time_text(seconds, nanos), text);
}

TEST(SessionAudio, FindDescribeCopyDelete) {
  test_support::TempDir tmp;
  const auto a = tmp.path() / "a";
  tmp.write_file("a/audio.wav", "wav bytes");
  tmp.write_file("a/audio.mp3", "abc");
  tmp.write_file("a/audio_mic.wav", "debug");
  EXPECT_EQ(find_session_audio(a), a / "audio.mp3");
  EXPECT_EQ(session_audio_exists(a), true);
  auto meta = session_audio_metadata(a);
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ(json::to_text(**meta), R"({"filename":"audio.mp3","contentType":"audio/mpeg","sizeBytes":3,)"
                                   R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");

  const auto b = tmp.path() / "b" / "deep";
  EXPECT_EQ(copy_session_audio(a, b), true);
  EXPECT_EQ(tmp.read_file("b/deep/audio.mp3"), "abc");
  EXPECT_FALSE(fs::exists(b / "audio.wav"));
  EXPECT_FALSE(fs::exists(b / "audio_mic.wav"));
  EXPECT_EQ(copy_session_audio(a, b).error().to_string(), "audio_target_exists");
  EXPECT_EQ(copy_session_audio(a, a).error().to_string(), "audio_target_exists");
  tmp.write_file("c/audio.ogg", "ogg");
  EXPECT_EQ(copy_session_audio(a, tmp.path() / "c").error().to_string(), "audio_target_exists");

  EXPECT_EQ(delete_session_audio(a), true);
  EXPECT_TRUE(fs::is_empty(a));

  tmp.write_file("empty/audio.ogg", "");
  meta = session_audio_metadata(tmp.path() / "empty");
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ((*meta)->content_type, "audio/ogg");
  EXPECT_EQ((*meta)->size_bytes, 0u);
  EXPECT_EQ((*meta)->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SessionAudio, NoAudioIsNoFailure) {
  test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "none");
  for (const auto& dir : {tmp.path() / "none", tmp.path() / "missing"}) {
    EXPECT_EQ(find_session_audio(dir), std::nullopt);
    EXPECT_EQ(session_audio_exists(dir), false);
    auto meta = session_audio_metadata(dir);
    ASSERT_TRUE(meta);
    EXPECT_FALSE(*meta);
    EXPECT_EQ(copy_session_audio(dir, tmp.path() / "target"), false);
    EXPECT_FALSE(fs::exists(tmp.path() / "target"));
    EXPECT_EQ(delete_session_audio(dir), false);
  }
}

TEST(SessionAudio, DeleteAnswersForRecoveryAndMainAudioOnly) {
  test_support::TempDir tmp;
  tmp.write_file("r/audio-recovery/chunk-1.mp3", "x");
  EXPECT_EQ(session_audio_exists(tmp.path() / "r"), false);
  EXPECT_EQ(delete_session_audio(tmp.path() / "r"), true);
  EXPECT_TRUE(fs::is_empty(tmp.path() / "r"));

  tmp.write_file("t/audio.wav.tmp", "x");
  tmp.write_file("t/.delete-audio-on-stop", "");
  tmp.write_file("t/notes.md", "kept");
  EXPECT_EQ(delete_session_audio(tmp.path() / "t"), false);
  EXPECT_FALSE(fs::exists(tmp.path() / "t" / "audio.wav.tmp"));
  EXPECT_FALSE(fs::exists(tmp.path() / "t" / ".delete-audio-on-stop"));
  EXPECT_TRUE(fs::exists(tmp.path() / "t" / "notes.md"));

  // A recovery directory that is a link goes as a link; what it points to stays.
  tmp.write_file("outside/chunk.mp3", "keep");
  fs::create_directories(tmp.path() / "l");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "l" / "audio-recovery");
  EXPECT_TRUE(delete_session_audio(tmp.path() / "l"));
  EXPECT_EQ(tmp.read_file("outside/chunk.mp3"), "keep");
}

TEST(SessionAudio, SourceMetadata) {
  test_support::TempDir tmp;
  const auto wav = write_wav(tmp.path() / "tone.wav", 16000, audio_test::sine(440, 16000, 24000));
  set_mtime(wav, 1709294400, 500'000'000);
  auto meta = read_audio_source_metadata(wav);
  ASSERT_TRUE(meta) << meta.error().to_string();
  EXPECT_EQ(meta->modified_at, "2024-03-01T12:00:00.500+00:00");
  EXPECT_EQ(meta->duration_ms, 1500u);
  if (meta->created_at) {
    EXPECT_TRUE(meta->created_at->ends_with("+00:00")) << *meta->created_at;
  }

  const auto text = tmp.write_file("notes.txt", "not audio");
  meta = read_audio_source_metadata(text);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->modified_at);
  EXPECT_EQ(meta->duration_ms, std::nullopt);
  EXPECT_EQ(json::to_text(AudioSourceMetadata{}), R"({"createdAt":null,"modifiedAt":null,"durationMs":null})");

  // A FIFO is never opened for decoding (the call would block for ever).
  const auto fifo = tmp.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  meta = read_audio_source_metadata(fifo);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->modified_at);
  EXPECT_EQ(meta->duration_ms, std::nullopt);

  EXPECT_EQ(read_audio_source_metadata(tmp.path() / "missing").error().to_string(), "No such file or directory");
}

TEST(ImportProgressThrottle, OnePercentOrOneHundredMilliseconds) {
  auto& clock = async::Clock::global();
  clock.pause();
  ImportProgressThrottle throttle;
  const std::pair<std::chrono::milliseconds, double> reports[] = {
      {std::chrono::milliseconds(0), 0.005}, {std::chrono::milliseconds(0), 0.01},    // +0.01 passes
      {std::chrono::milliseconds(99), 0.015}, {std::chrono::milliseconds(1), 0.016},  // 100 ms since the last
      {std::chrono::milliseconds(99), 0.017}, {std::chrono::milliseconds(0), 0.027},
      {std::chrono::milliseconds(0), 1.0},
  };
  std::vector<double> passed;
  for (const auto& [wait, fraction] : reports) {
    clock.advance(wait);
    if (throttle.take(fraction)) passed.push_back(fraction);
  }
  clock.resume();
  EXPECT_EQ(passed, (std::vector<double>{0.01, 0.016, 0.027, 1.0}));
}

class AudioImport : public ::testing::Test {
 protected:
  std::vector<std::string> import(const fs::path& dir, const fs::path& source, std::string* error = nullptr) {
    std::vector<std::string> events;
    auto result = import_session_audio([&](AudioImportEvent e) { events.push_back(json::to_text(e)); }, kId, dir, source);
    if (error) *error = result ? "" : result.error().to_string();
    return events;
  }
  std::string started() const { return std::string(R"({"type":"audioImportStarted","session_id":")") + kId + R"("})"; }
  std::string failed(const std::string& text) const {
    return std::string(R"({"type":"audioImportFailed","session_id":")") + kId + R"(","error":")" + text + R"("})";
  }
  test_support::TempDir tmp_;
  fs::path dir_ = tmp_.path() / "sessions" / kId;
};

TEST_F(AudioImport, ConvertsWithProgressInOrder) {
  const auto source = write_wav(tmp_.path() / "in.wav", 44100, audio_test::sine(440, 44100, 44100 * 3));
  tmp_.write_file(fs::path("sessions") / kId / "audio.wav", "recorded");
  async::Clock::global().pause();  // no time passes: only 1% steps make progress events
  std::string error;
  const auto events = import(dir_, source, &error);
  async::Clock::global().resume();
  ASSERT_EQ(error, "");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), started());
  EXPECT_EQ(events.back(), std::string(R"({"type":"audioImportCompleted","session_id":")") + kId + R"("})");
  double last = 0.0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const auto event = nlohmann::json::parse(events[i]);
    ASSERT_EQ(event["type"], "audioImportProgress") << events[i];
    const double fraction = event["percentage"];
    EXPECT_GE(fraction - last, 0.01);
    last = fraction;
  }
  EXPECT_EQ(tmp_.read_file(fs::path("sessions") / kId / "audio.wav"), "recorded");
  EXPECT_EQ(find_session_audio(dir_), dir_ / "audio.mp3");
  EXPECT_FALSE(fs::exists(dir_ / "audio.mp3.tmp"));
  auto decoded = read_audio_source_metadata(dir_ / "audio.mp3");
  ASSERT_TRUE(decoded && decoded->duration_ms);
  EXPECT_NEAR(static_cast<double>(*decoded->duration_ms), 3000.0, 150.0);
}

TEST_F(AudioImport, SpeechFromTheSynthesiser) {
  const auto speech = tmp_.path() / "speech.wav";
  const std::string command = "espeak-ng -w '" + speech.string() + "' 'The meeting starts at nine.' 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "espeak-ng is not available";
  std::string error;
  import(dir_, speech, &error);
  ASSERT_EQ(error, "");
  auto original = read_audio_source_metadata(speech);
  auto imported = read_audio_source_metadata(dir_ / "audio.mp3");
  ASSERT_TRUE(original && original->duration_ms && imported && imported->duration_ms);
  EXPECT_NEAR(static_cast<double>(*imported->duration_ms), static_cast<double>(*original->duration_ms), 150.0);
}

TEST_F(AudioImport, Failures) {
  tmp_.write_file(fs::path("sessions") / kId / "audio.mp3", "earlier");
  const auto not_audio = tmp_.write_file("x.bin", std::string(4000, 'x'));
  const auto empty = write_wav(tmp_.path() / "empty.wav", 16000, {});
  const auto fifo = tmp_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::string error;
  auto events = import(dir_, not_audio, &error);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], started());
  EXPECT_EQ(events[1], failed(error));
  EXPECT_FALSE(error.empty());

  const std::pair<fs::path, const char*> cases[] = {
      {empty, "audio_import_empty_input"},
      {fifo, "audio_source_not_a_file"},
      {tmp_.path() / "missing.wav", "No such file or directory"},
  };
  for (const auto& [source, text] : cases) {
    events = import(dir_, source, &error);
    EXPECT_EQ(error, text);
    EXPECT_EQ(events, (std::vector<std::string>{started(), failed(text)}));
  }
  EXPECT_EQ(tmp_.read_file(fs::path("sessions") / kId / "audio.mp3"), "earlier");
  EXPECT_FALSE(fs::exists(dir_ / "audio.mp3.tmp"));

  // A session directory that cannot be created: only the start is reported.
  tmp_.write_file("blocked", "a file");
  events = import(tmp_.path() / "blocked" / kId, empty, &error);
  EXPECT_EQ(error, "Not a directory");
  EXPECT_EQ(events, std::vector<std::string>{started()});
}

}  // namespace
}  // namespace fs_sync_core
