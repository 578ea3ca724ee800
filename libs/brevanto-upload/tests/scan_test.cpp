// The session scan and the clean-up over temporary vault trees.
#include "test_files.hpp"

#include <brevanto-upload/cleanup.hpp>
#include <brevanto-upload/marker.hpp>
#include <brevanto-upload/scan.hpp>

#include <audio-utils/wav.hpp>
#include <test-support/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brevanto_upload {
namespace {

namespace fs = std::filesystem;
using testing::set_mtime;
using testing::unix_ms_time;
using ::testing::ElementsAre;

const auto kNow = unix_ms_time(1'800'000'000'000);
constexpr const char* kId = "6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a7b";

// A session tree whose files are all old enough to upload unless a test makes one younger.
struct Tree {
  test_support::TempDir dir;
  fs::path root = dir.path() / "sessions";

  fs::path file(const fs::path& relative, std::string_view content = "x", std::chrono::seconds age = std::chrono::hours(1)) {
    auto path = dir.write_file(fs::path("sessions") / relative, content);
    set_mtime(path, kNow - age);
    return path;
  }
  std::vector<std::string> names(const std::vector<PendingSession>& sessions, std::size_t i = 0) const {
    std::vector<std::string> out;
    for (const auto& f : sessions.at(i).files) out.push_back(f.name);
    return out;
  }
};

SegmentConverter refusing() {
  return [](const fs::path&) -> std::expected<void, std::string> { return std::unexpected(std::string("no")); };
}

TEST(SessionScan, FindsSessionDirectoriesByTheirUuidAndSidecar) {
  Tree tree;
  const char* ids[] = {"6F1C2D3E4B5A49788A1B2C3D4E5F6A7B", "{6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a7c}",
                       "urn:uuid:6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a7d", kId};
  for (const char* id : ids) tree.file(fs::path("f") / id / "raw_mic.1.json");
  tree.file("not-a-uuid/raw_mic.1.json");
  tree.file("6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a70/recording.json");  // no sidecar
  tree.file("6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a70/raw_mic.1.flac");
  tree.file(fs::path(kId) / "6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a71/raw_system.2.json");  // nested in a session
  tree.file(fs::path(kId) / "raw_system.2.json");
  auto sessions = scan_sessions(tree.root, kNow, refusing());
  std::vector<std::string> found;
  for (const auto& s : sessions) found.push_back(s.session_id);
  EXPECT_THAT(found, ElementsAre(kId, "6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a71", "6F1C2D3E4B5A49788A1B2C3D4E5F6A7B", kId,
                                 "urn:uuid:6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a7d", "{6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a7c}"));
}

TEST(SessionScan, GathersSegmentsInUploadOrder) {
  Tree tree;
  const fs::path s = kId;
  for (const char* track : {"raw_system", "raw_mic"})
    for (const char* start : {"2000", "1000"}) {
      tree.file(s / (std::string(track) + "." + start + ".json"));
      tree.file(s / (std::string(track) + "." + start + ".flac"), "flac");
      tree.file(s / (std::string(track) + "." + start + ".wav"), "wav");  // the FLAC wins
    }
  tree.file(s / "raw_mic.3000.json", "{}", std::chrono::seconds(10));  // young, no FLAC: waits
  tree.file(s / "raw_mic.3000.wav");
  tree.file(s / "raw_system.4000.json", "{}", std::chrono::seconds(600));  // neither audio file: sidecar alone
  tree.file(s / "clock.jsonl");
  tree.file(s / "meeting.json");
  tree.file(s / "recording.json", R"({"captures":[{"started_unix_ms":1234}]})");
  tree.file(s / "notes.md");
  auto sessions = scan_sessions(tree.root, kNow, refusing());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_THAT(tree.names(sessions),
              ElementsAre("raw_mic.1000.flac", "raw_mic.2000.flac", "raw_system.1000.flac", "raw_system.2000.flac",
                          "raw_mic.1000.json", "raw_mic.2000.json", "raw_system.1000.json", "raw_system.2000.json",
                          "raw_system.4000.json", "recording.json", "meeting.json", "clock.jsonl"));
  EXPECT_EQ(sessions[0].started_unix_ms, 1234u);
  EXPECT_EQ(sessions[0].files[0].size, 4u);
  EXPECT_EQ(sessions[0].files[0].modified_unix_ms, system_time_unix_ms(kNow - std::chrono::hours(1)));
}

TEST(SessionScan, MarkerEntriesMatchOnSizeAndModifiedTime) {
  Tree tree;
  const fs::path s = kId;
  tree.file(s / "raw_mic.1000.json");
  auto flac = tree.file(s / "raw_mic.1000.flac", "four");
  const auto modified = system_time_unix_ms(kNow - std::chrono::hours(1));
  Marker marker;
  marker.files["raw_mic.1000.json"] = {1, modified, "digest", 1};
  marker.files["raw_mic.1000.flac"] = {4, modified + 1, "digest", 1};  // the time moved: again
  ASSERT_TRUE(save_upload_marker(tree.root / s, marker));
  auto sessions = scan_sessions(tree.root, kNow, refusing());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_THAT(tree.names(sessions), ElementsAre("raw_mic.1000.flac"));
  marker.files["raw_mic.1000.flac"].modified_unix_ms = modified;
  ASSERT_TRUE(save_upload_marker(tree.root / s, marker));
  EXPECT_TRUE(scan_sessions(tree.root, kNow, refusing()).empty());
}

TEST(SessionScan, StartTimeComesFromTheManifestElseThePendingNames) {
  struct Case {
    const char* manifest;
    std::uint64_t started;
  };
  const Case cases[] = {{R"({"captures":[{"started_unix_ms":77},{"started_unix_ms":1}]})", 77},
                        {R"({"captures":[]})", 1500},
                        {R"({"captures":[{"started_unix_ms":-5}]})", 1500},
                        {R"({"captures":[{"started_unix_ms":7.5}]})", 1500},
                        {R"({"captures":[{"started_unix_ms":77}]} x)", 1500}};
  for (const auto& c : cases) {
    Tree tree;
    tree.file(fs::path(kId) / "raw_mic.2500.json");
    tree.file(fs::path(kId) / "raw_system.1500.json");
    tree.file(fs::path(kId) / "recording.json", c.manifest);
    auto sessions = scan_sessions(tree.root, kNow, refusing());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].started_unix_ms, c.started) << c.manifest;
  }
  Tree only_extras;
  only_extras.file(fs::path(kId) / "raw_mic.2500.json");
  only_extras.file(fs::path(kId) / "recording.json", "[]");
  Marker marker;
  marker.files["raw_mic.2500.json"] = {1, system_time_unix_ms(kNow - std::chrono::hours(1)), "d", 1};
  ASSERT_TRUE(save_upload_marker(only_extras.root / kId, marker));
  auto sessions = scan_sessions(only_extras.root, kNow, refusing());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].started_unix_ms, 0u);
}

TEST(SessionScan, ConvertsAnOrphanWavOnceItsSidecarIs600SecondsOld) {
  Tree tree;
  const auto dir = tree.root / kId;
  fs::create_directories(dir);
  auto writer = audio_utils::WavWriter::create(dir / "raw_mic.1000.wav", {.channels = 1, .sample_rate = 48000});
  ASSERT_TRUE(writer);
  std::vector<float> samples(4800, 0.25f);
  ASSERT_TRUE(writer->write_floats(samples));
  ASSERT_TRUE(writer->finalize());
  const auto sidecar = dir / "raw_mic.1000.json";
  tree.file(fs::path(kId) / "raw_mic.1000.json",
            R"({"track":"mic","file":"raw_mic.1000.wav","sample_rate":48000,"channels":1,"sample_format":"f32"})",
            std::chrono::seconds(599));
  EXPECT_TRUE(scan_sessions(tree.root, kNow, flac_segment_converter()).empty());
  EXPECT_TRUE(fs::exists(dir / "raw_mic.1000.wav"));

  set_mtime(sidecar, kNow - std::chrono::seconds(600));
  auto sessions = scan_sessions(tree.root, kNow, flac_segment_converter());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_THAT(tree.names(sessions), ElementsAre("raw_mic.1000.flac", "raw_mic.1000.json"));
  EXPECT_FALSE(fs::exists(dir / "raw_mic.1000.wav"));

  // A sidecar written "after" now (the clock went back) is young.
  Tree later;
  later.file(fs::path(kId) / "raw_mic.1.json", "{}", std::chrono::seconds(-5000));
  later.file(fs::path(kId) / "raw_mic.1.wav");
  EXPECT_TRUE(scan_sessions(later.root, kNow, refusing()).empty());
}

TEST(SessionScan, AFailedConversionUploadsTheWav) {
  Tree tree;
  tree.file(fs::path(kId) / "raw_mic.1.json", "{}", std::chrono::seconds(700));
  tree.file(fs::path(kId) / "raw_mic.1.wav");
  testing::ScopedLog log;
  auto sessions = scan_sessions(tree.root, kNow, refusing());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_THAT(tree.names(sessions), ElementsAre("raw_mic.1.wav", "raw_mic.1.json"));
  EXPECT_EQ(log.log->count("orphan_wav_conversion_failed"), 1u);
}

TEST(SessionScan, LinksStayInsideTheRootAndLoopsEnd) {
  Tree tree;
  tree.file(fs::path("a") / kId / "raw_mic.1.json");
  fs::create_directory_symlink(tree.root, tree.root / "a" / "loop");  // back to the root
  fs::create_directory_symlink(tree.root / "a", tree.root / "again");
  test_support::TempDir outside;
  outside.write_file(std::string("6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a70") + "/raw_mic.1.json", "x");
  fs::create_directory_symlink(outside.path(), tree.root / "out");
  // A file link inside a session is not uploaded.
  fs::create_symlink(outside.path() / "6f1c2d3e-4b5a-4978-8a1b-2c3d4e5f6a70/raw_mic.1.json",
                     tree.root / "a" / kId / "recording.json");
  auto sessions = scan_sessions(tree.root, kNow, refusing());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].dir, tree.root / "a" / kId);
  EXPECT_THAT(tree.names(sessions), ElementsAre("raw_mic.1.json"));
  EXPECT_EQ(collect_session_dirs(tree.root).size(), 1u);
}

TEST(SessionScan, NameStartNumbers) {
  EXPECT_EQ(name_start_ms("raw_mic.1700000000000.flac"), 1700000000000u);
  EXPECT_EQ(name_start_ms("raw_mic.+12.flac"), 12u);
  EXPECT_EQ(name_start_ms("recording.json"), std::nullopt);
  EXPECT_EQ(name_start_ms("raw_mic.99999999999999999999.flac"), std::nullopt);
  EXPECT_EQ(name_start_ms("nodot"), std::nullopt);
  EXPECT_TRUE(is_segment_sidecar_name("raw_mic.json"));
  EXPECT_FALSE(is_segment_sidecar_name("raw_mic.1.JSON"));
  EXPECT_FALSE(is_segment_sidecar_name("raw_sys.1.json"));
}

TEST(UploadCleanup, DeletesUnchangedAudioUploadedAWeekAgo) {
  Tree tree;
  const fs::path s = kId;
  const auto week = std::chrono::milliseconds(604'800'000);
  const auto now_ms = system_time_unix_ms(kNow);
  tree.file(s / "raw_mic.1.json");
  struct Entry {
    const char* name;
    std::uint64_t uploaded;
    bool changed;
    bool deleted;
  };
  const Entry entries[] = {
      {"raw_mic.1.flac", now_ms - 604'800'000, false, true},     // exactly a week
      {"raw_mic.2.wav", now_ms - 604'800'001, false, true},      // a week and 1 ms
      {"raw_mic.3.flac", now_ms - 604'799'999, false, false},    // 1 ms short
      {"raw_mic.4.flac", now_ms - 691'200'000, true, false},     // changed since
      {"raw_mic.5.FLAC", now_ms - 691'200'000, false, false},    // not audio by name
      {"raw_mic.1.json", now_ms - 691'200'000, false, false},    // sidecars stay
      {"recording.json", now_ms - 691'200'000, false, false},
  };
  Marker marker;
  for (const auto& e : entries) {
    auto path = tree.file(s / e.name, "12345");
    marker.files[e.name] = {5, system_time_unix_ms(kNow - std::chrono::hours(1)) + (e.changed ? 1 : 0), "d", e.uploaded};
  }
  marker.files["../escape.flac"] = {5, 0, "d", 0};
  ASSERT_TRUE(save_upload_marker(tree.root / s, marker));
  EXPECT_EQ(cleanup_uploaded_audio(tree.root, week, kNow), 10u);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(tree.root / s / e.name), !e.deleted) << e.name;
  EXPECT_EQ(load_upload_marker(tree.root / s), marker);
  EXPECT_EQ(cleanup_uploaded_audio(tree.root, week, kNow), 0u);
  EXPECT_EQ(cleanup_uploaded_audio(tree.root / "missing", week, kNow), 0u);
  // Within a week of the epoch the cut-off is 0.
  EXPECT_EQ(cleanup_uploaded_audio(tree.root, week, unix_ms_time(1000)), 0u);
}

}  // namespace
}  // namespace brevanto_upload
