// Imports through the bridge: the upload's temporary name, the events in order, and what stays on
// disk after a success or a failure.
#include "fixture.hpp"

#include <fs-sync-plugin/upload.hpp>

#include <audio-utils/wav.hpp>

#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace fs_sync_plugin::testing;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kEvent = "plugin:fs-sync:audio-import-event";

TEST(UploadTempPath, TheExtensionComesFromTheNameThenTheMediaType) {
  struct Case {
    std::string filename;
    std::optional<std::string> content_type;
    std::string extension;
  };
  const std::vector<Case> cases{
      {"Meeting.MP3", std::nullopt, "mp3"},
      {"voice.qta", std::nullopt, "m4a"},
      {"clip.mp4", "audio/ogg", "mp4"},
      {"recording", "Audio/MPEG; codecs=mp3", "mp3"},
      {"recording", " audio/x-wav ;rate=16000", "wav"},
      {"recording", "video/mp4", "m4a"},
      {"recording", "audio/opus", "mp3"},
      {"recording", "", "mp3"},
      {"notes.txt", "audio/webm", "webm"},
      {"notes.txt", std::nullopt, "mp3"},
      {".wav", "audio/flac", "flac"},
      {"dir.wav/take", "audio/aac", "aac"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fs_sync_plugin::upload_extension(c.filename, c.content_type), c.extension) << c.filename;
  const auto path = fs_sync_plugin::upload_temp_path("/v/s", "a.WAV", std::nullopt);
  EXPECT_EQ(path.parent_path(), "/v/s");
  EXPECT_TRUE(path.filename().string().starts_with("audio-upload-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(path.extension(), ".wav");
}

std::vector<std::string> types(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["type"]);
  return out;
}

std::vector<std::uint8_t> bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

class FsSyncImport : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = app_.dir.path() / "tone.wav";
    auto writer = audio_utils::WavWriter::create(source_, {});
    ASSERT_TRUE(writer);
    std::vector<float> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(i * 0.05));
    ASSERT_TRUE(writer->write_floats(tone));
    app_.picked->record("main", host::PickedFiles::Kind::opened, source_);
  }
  VaultApp app_;
  BridgeClient client_ = app_.connect();
  fs::path source_;
};

TEST_F(FsSyncImport, FromAPathWithItsEventsInOrder) {
  const auto dir = app_.sessions() / kId;
  fs::create_directories(dir);
  std::ofstream(dir / "audio.wav") << "the earlier recording";
  const auto answer = resolved(client_.call(cmd("audio_import"), {{"sessionId", kId}, {"sourcePath", source_.string()}}));
  EXPECT_EQ(answer, (dir / "audio.mp3").string());
  const auto events = client_.events(kEvent);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), json({{"type", "audioImportStarted"}, {"session_id", kId}}));
  EXPECT_EQ(events.back(), json({{"type", "audioImportCompleted"}, {"session_id", kId}}));
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["type"], "audioImportProgress");
    EXPECT_EQ(events[i]["session_id"], kId);
  }
  EXPECT_EQ(events[events.size() - 2]["percentage"], 1.0);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"audio.mp3", "audio.wav"})) << "audio.wav stays, no temporary";
  EXPECT_EQ(resolved(client_.call(cmd("audio_path"), {{"sessionId", kId}})), (dir / "audio.mp3").string());
  EXPECT_TRUE(fs::exists(source_)) << "the source is only read";
}

TEST_F(FsSyncImport, FromUploadedBytesLeavingNoTemporaryFile) {
  const auto answer = resolved(client_.call(
      cmd("audio_import_data"), {{"sessionId", kId}, {"data", bytes_of(source_)}, {"filename", "Meeting.MP3"}, {"contentType", nullptr}}));
  const auto dir = app_.sessions() / kId;
  EXPECT_EQ(answer, (dir / "audio.mp3").string());
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"audio.mp3"});
  EXPECT_EQ(types(client_.events(kEvent)).back(), "audioImportCompleted");
}

TEST_F(FsSyncImport, AFailureLeavesTheEarlierRecordingAndNoTemporaryFile) {
  const auto dir = app_.sessions() / kId;
  fs::create_directories(dir);
  std::ofstream(dir / "audio.mp3") << "the earlier recording";
  const std::string text = "only a few words of text";
  const auto error = rejected(client_.call(cmd("audio_import_data"), {{"sessionId", kId},
                                                                    {"data", std::vector<std::uint8_t>(text.begin(), text.end())},
                                                                    {"filename", "notes.txt"},
                                                                    {"contentType", "audio/webm"}}));
  EXPECT_FALSE(error.empty());
  const auto events = client_.events(kEvent);
  ASSERT_EQ(types(events), (std::vector<std::string>{"audioImportStarted", "audioImportFailed"}));
  EXPECT_EQ(events[1]["error"], error);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"audio.mp3"});
  std::ifstream in(dir / "audio.mp3");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the earlier recording");

  client_.clear_events();
  const auto missing = rejected(client_.call(cmd("audio_import"), {{"sessionId", kId}, {"sourcePath", "sessions/none.wav"}}));
  EXPECT_EQ(types(client_.events(kEvent)), (std::vector<std::string>{"audioImportStarted", "audioImportFailed"}));
  EXPECT_EQ(client_.events(kEvent)[1]["error"], missing);

  EXPECT_EQ(rejected(client_.call(cmd("audio_import_data"), {{"sessionId", kId}, {"data", {1, 256}}, {"filename", "a"}, {"contentType", nullptr}}))
                .rfind("invalid args `data`", 0),
            0u);
}

// A page names any path it likes: only a file of the vault or one the user chose in this window's
// file dialog is read, and every other path (missing, unreadable or the app's own) gets one sentence
// before anything is looked at, so the page learns nothing of it.
TEST_F(FsSyncImport, TakesOnlyAVaultFileOrOneTheUserChose) {
  const auto other = app_.dir.path() / "other.wav";
  fs::copy_file(source_, other);
  std::ofstream(app_.vault / "app.db") << "SQLite format 3";
  (void)app_.app->handle().create_window({.label = "note-1"});
  auto note = app_.connect("note-1");
  const std::string refused(fs_sync_plugin::kImportSourceRefused);
  for (const std::string& path : {other.string(), std::string("/etc/shadow"), std::string("/nowhere/at/all.wav"), std::string("tone.wav"),
                                 std::string("app.db"), (app_.vault / "app.db").string()}) {
    EXPECT_EQ(rejected(client_.call(cmd("audio_import"), {{"sessionId", kId}, {"sourcePath", path}})), refused) << path;
  }
  EXPECT_EQ(rejected(note.call(cmd("audio_import"), {{"sessionId", kId}, {"sourcePath", source_.string()}})), refused);
  EXPECT_TRUE(client_.events(kEvent).empty());
  EXPECT_FALSE(fs::exists(app_.sessions() / kId));

  const auto kept = app_.sessions() / "kept" / "take.wav";
  fs::create_directories(kept.parent_path());
  fs::copy_file(source_, kept);
  EXPECT_EQ(resolved(client_.call(cmd("audio_import"), {{"sessionId", kId}, {"sourcePath", "sessions/kept/take.wav"}})),
            (app_.sessions() / kId / "audio.mp3").string());
}

// What a failed import brought into the session's folder goes again: the browser's copy it read,
// the conversion's part and the marker, and a folder that holds nothing else (a new session's).
TEST_F(FsSyncImport, AFailedImportLeavesNothingOfItsOwn) {
  const auto dir = app_.sessions() / kId;
  fs::create_directories(dir / "imports");
  std::ofstream(dir / "imports" / "notes.wav") << "only a few words of text";
  const auto error = rejected(
      client_.call(cmd("audio_import"), {{"sessionId", kId}, {"sourcePath", (dir / "imports" / "notes.wav").string()}}));
  EXPECT_EQ(client_.events(kEvent).back()["error"], error);
  EXPECT_FALSE(fs::exists(dir)) << "the new session's folder";

  // A session with files of its own keeps them, and its other uploads.
  fs::create_directories(dir / "imports");
  std::ofstream(dir / "imports" / "notes.wav") << "only a few words of text";
  std::ofstream(dir / "imports" / "talk.vtt") << "WEBVTT";
  std::ofstream(dir / "memo.md") << "kept";
  EXPECT_FALSE(rejected(client_.call(cmd("audio_import"), {{"sessionId", kId}, {"sourcePath", (dir / "imports" / "notes.wav").string()}})).empty());
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"imports", "memo.md"}));
  EXPECT_EQ(names_in(dir / "imports"), std::vector<std::string>{"talk.vtt"});

  // A file of the vault elsewhere is the user's: a failure leaves it where it is.
  const auto kept = app_.sessions() / "kept" / "notes.wav";
  fs::create_directories(kept.parent_path());
  std::ofstream(kept) << "only a few words of text";
  EXPECT_FALSE(rejected(client_.call(cmd("audio_import"), {{"sessionId", kId}, {"sourcePath", "sessions/kept/notes.wav"}})).empty());
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"imports", "memo.md"}));
}

// The app killed during imports: the next start removes what those imports left, a new session's
// folder whole, and nothing of a folder without the marker.
TEST(FsSyncInterruptedImport, TheNextStartRemovesWhatItLeft) {
  test_support::TempDir home;
  const auto sessions = home.path() / "vault" / "sessions";
  const auto fresh = sessions / kId;
  const auto kept = sessions / "Team" / "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  const auto untouched = sessions / "6fa459ea-ee8a-4ca4-894e-db77e160355e";
  for (const auto& dir : {fresh, kept, untouched}) {
    fs::create_directories(dir / "imports");
    std::ofstream(dir / "audio.mp3.tmp") << "half of an MP3";
    std::ofstream(dir / "imports" / "talk.wav") << "the browser's copy";
  }
  std::ofstream(fresh / ".audio-import") << "imports/talk.wav";
  std::ofstream(kept / ".audio-import") << "imports/talk.wav";
  std::ofstream(kept / "imports" / "slides.vtt") << "WEBVTT";
  std::ofstream(kept / "memo.md") << "kept";
  std::ofstream(kept / "audio.wav") << "the recording before";

  VaultApp app(home.path() / "vault");
  fs_sync_plugin::remove_interrupted_imports(app.app->handle());
  for (int i = 0; i < 500 && (fs::exists(fresh) || fs::exists(kept / ".audio-import")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(names_in(kept), (std::vector<std::string>{"audio.wav", "imports", "memo.md"}));
  EXPECT_EQ(names_in(kept / "imports"), std::vector<std::string>{"slides.vtt"});
  EXPECT_EQ(names_in(untouched), (std::vector<std::string>{"audio.mp3.tmp", "imports"}));
}

TEST_F(FsSyncImport, TwoImportsIntoOneSessionAtOnceBothComplete) {
  auto second = app_.connect();
  const json args{{"sessionId", kId}, {"sourcePath", source_.string()}};
  const auto first_id = client_.send(cmd("audio_import"), args);
  const auto second_id = second.send(cmd("audio_import"), args);
  EXPECT_EQ(resolved(client_.answer(first_id)), (app_.sessions() / kId / "audio.mp3").string());
  EXPECT_EQ(resolved(second.answer(second_id)), (app_.sessions() / kId / "audio.mp3").string());
  EXPECT_EQ(names_in(app_.sessions() / kId), std::vector<std::string>{"audio.mp3"});
}

}  // namespace
