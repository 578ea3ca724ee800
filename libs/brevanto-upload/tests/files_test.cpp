// The uploader's files: brevanto.json (the token in the secure store), the upload marker, clock lines
// and the session lookup.
#include "test_files.hpp"

#include <brevanto-upload/clock_log.hpp>
#include <brevanto-upload/config.hpp>
#include <brevanto-upload/marker.hpp>
#include <brevanto-upload/session_lookup.hpp>
#include <brevanto-upload/status.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace brevanto_upload {
namespace {

using testing::memory_tokens;
using testing::MemoryTokens;

Config enrolled() {
  return {.api_url = "https://team.example",
          .org_id = "o1",
          .org_name = "Ørg \"One\"",
          .user_id = "u1",
          .user_name = "Ana",
          .device_token = "secret-token",
          .blocked = false,
          .last_heartbeat_unix_ms = 17};
}

TEST(UploaderConfig, SavesTheLayoutWithoutTheTokenAndReadsItBackFromTheStore) {
  test_support::TempDir dir;
  auto tokens = std::make_shared<MemoryTokens>();
  const ConfigFile file{dir.path() / "base" / "brevanto.json", memory_tokens(tokens)};
  ASSERT_TRUE(uploader_config_save(file, enrolled()));
  EXPECT_EQ(dir.read_file("base/brevanto.json"),
            "{\n  \"api_url\": \"https://team.example\",\n  \"org_id\": \"o1\",\n  \"org_name\": \"Ørg \\\"One\\\"\",\n"
            "  \"user_id\": \"u1\",\n  \"user_name\": \"Ana\",\n  \"device_token\": \"\",\n  \"blocked\": false,\n"
            "  \"last_heartbeat_unix_ms\": 17\n}");
  EXPECT_EQ(tokens->token, "secret-token");
  EXPECT_EQ(uploader_config_load(file), enrolled());
  // The status's reading asks the store nothing.
  tokens->fail = true;
  auto peeked = uploader_config_peek(file);
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->device_token, "");
  EXPECT_EQ(peeked->org_name, enrolled().org_name);
}

TEST(UploaderConfig, MovesATokenFoundInTheFileIntoTheStore) {
  test_support::TempDir dir;
  auto tokens = std::make_shared<MemoryTokens>();
  dir.write_file("brevanto.json", R"({"api_url":"https://t","org_id":"o","org_name":"n","user_id":"u",
                                     "user_name":"a","device_token":"old-token","extra":1})");
  const ConfigFile file{dir.path() / "brevanto.json", memory_tokens(tokens)};
  auto loaded = uploader_config_load(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->device_token, "old-token");
  EXPECT_FALSE(loaded->blocked);
  EXPECT_EQ(loaded->last_heartbeat_unix_ms, 0u);
  EXPECT_EQ(tokens->token, "old-token");
  const auto text = dir.read_file("brevanto.json");
  EXPECT_EQ(text.find("old-token"), std::string::npos) << text;
  EXPECT_EQ(text.find("extra"), std::string::npos) << text;
  EXPECT_EQ(uploader_config_load(file)->device_token, "old-token");
}

TEST(UploaderConfig, UnreadableFilesCountAsNotEnrolled) {
  struct Case {
    const char* content;
    bool logged;
  };
  const Case cases[] = {
      {"", true},
      {"{}", true},
      {R"({"api_url":"a","org_id":"o","org_name":"n","user_id":"u","user_name":"a","device_token":"","blocked":null})", true},
      {R"({"api_url":"a","org_id":"o","org_name":"n","user_id":"u","user_name":"a","device_token":"","last_heartbeat_unix_ms":-1})", true},
      {R"({"api_url":"a","org_id":"o","org_name":"n","user_id":"u","user_name":"a","device_token":"","last_heartbeat_unix_ms":1.5})", true},
      {R"({"api_url":"a","api_url":"b","org_id":"o","org_name":"n","user_id":"u","user_name":"a","device_token":""})", true},
      {R"({"api_url":"a","org_id":"o","org_name":"n","user_id":"u","user_name":"a","device_token":""} {})", true},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    dir.write_file("brevanto.json", c.content);
    testing::ScopedLog log;
    EXPECT_FALSE(uploader_config_load({dir.path() / "brevanto.json", memory_tokens(std::make_shared<MemoryTokens>())}))
        << c.content;
    EXPECT_EQ(log.log->count("brevanto_config_unreadable"), c.logged ? 1u : 0u) << c.content;
  }
  test_support::TempDir dir;
  testing::ScopedLog log;
  EXPECT_FALSE(uploader_config_load({dir.path() / "brevanto.json", memory_tokens(std::make_shared<MemoryTokens>())}));
  EXPECT_EQ(log.log->count("brevanto_config_unreadable"), 0u);
  dir.write_file("brevanto.json",
                 "{\"api_url\":\"a\",\"org_id\":\"o\",\"org_name\":\"n\",\"user_id\":\"u\",\"user_name\":\"a\","
                 "\"device_token\":\"\"}\n\n  \r\n");
  EXPECT_TRUE(uploader_config_load({dir.path() / "brevanto.json", memory_tokens(std::make_shared<MemoryTokens>())}));
}

TEST(UploaderConfig, ALockedStoreFailsTheSaveAndLeavesTheFile) {
  test_support::TempDir dir;
  auto tokens = std::make_shared<MemoryTokens>();
  const ConfigFile file{dir.path() / "brevanto.json", memory_tokens(tokens)};
  ASSERT_TRUE(uploader_config_save(file, enrolled()));
  const auto before = dir.read_file("brevanto.json");
  tokens->fail = true;
  auto changed = enrolled();
  changed.org_name = "other";
  EXPECT_FALSE(uploader_config_save(file, changed));
  EXPECT_EQ(dir.read_file("brevanto.json"), before);
  // Without its token the configuration cannot be used: not enrolled rather than a token-less request.
  EXPECT_FALSE(uploader_config_load(file));
}

TEST(UploaderConfig, ConcurrentUpdatesKeepEachOthersChanges) {
  test_support::TempDir dir;
  const ConfigFile file{dir.path() / "brevanto.json", memory_tokens(std::make_shared<MemoryTokens>())};
  auto start = enrolled();
  start.last_heartbeat_unix_ms = 0;
  ASSERT_TRUE(uploader_config_save(file, start));
  std::thread beats([&] {
    for (int i = 1; i <= 50; ++i)
      ASSERT_TRUE(uploader_config_update(file, [&](Config& c) { return c.last_heartbeat_unix_ms = i, true; }));
  });
  std::thread block([&] { ASSERT_TRUE(uploader_config_update(file, [](Config& c) { return c.blocked = true, true; })); });
  beats.join();
  block.join();
  auto final = uploader_config_load(file);
  ASSERT_TRUE(final);
  EXPECT_TRUE(final->blocked);
  EXPECT_EQ(final->last_heartbeat_unix_ms, 50u);
  test_support::TempDir empty;
  auto none = uploader_config_update({empty.path() / "brevanto.json", file.tokens}, [](Config&) { return true; });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(empty.path() / "brevanto.json"));
}

TEST(UploadMarker, LayoutOrderAndUnreadableMarkers) {
  test_support::TempDir dir;
  EXPECT_EQ(load_upload_marker(dir.path()), Marker{});
  ASSERT_TRUE(save_upload_marker(dir.path(), {}));
  EXPECT_EQ(dir.read_file(".brevanto-uploads.json"), "{\n  \"files\": {}\n}");
  Marker marker;
  marker.files["b.flac"] = {1, 2, "bWQ1bWQ1bWQ1bWQ1bWQ1bQ==", 3};
  marker.files["a.flac"] = {4, 5, "YWFhYWFhYWFhYWFhYWFhYQ==", 6};
  ASSERT_TRUE(save_upload_marker(dir.path(), marker));
  EXPECT_EQ(dir.read_file(".brevanto-uploads.json"),
            "{\n  \"files\": {\n    \"a.flac\": {\n      \"size\": 4,\n      \"modified_unix_ms\": 5,\n"
            "      \"content_md5\": \"YWFhYWFhYWFhYWFhYWFhYQ==\",\n      \"uploaded_unix_ms\": 6\n    },\n"
            "    \"b.flac\": {\n      \"size\": 1,\n      \"modified_unix_ms\": 2,\n"
            "      \"content_md5\": \"bWQ1bWQ1bWQ1bWQ1bWQ1bQ==\",\n      \"uploaded_unix_ms\": 3\n    }\n  }\n}");
  EXPECT_EQ(load_upload_marker(dir.path()), marker);

  dir.write_file(".brevanto-uploads.json",
                 R"({"files":{"a.flac":{"size":1,"modified_unix_ms":2,"content_md5":"x"}}})");
  EXPECT_EQ(load_upload_marker(dir.path()), Marker{});
  dir.write_file(".brevanto-uploads.json", R"({"files":{"a":{"size":1,"modified_unix_ms":2,"content_md5":"x","uploaded_unix_ms":3},
                                               "a":{"size":9,"modified_unix_ms":2,"content_md5":"x","uploaded_unix_ms":3}}})");
  EXPECT_EQ(load_upload_marker(dir.path()).files.at("a").size, 9u);

  EXPECT_FALSE(save_upload_marker(dir.path() / "gone", marker));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));
}

TEST(ClockLog, LinesKeepTheShortestNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    ClockSample sample;
    const char* line;
  };
  const Case cases[] = {
      {{1001, 1000.5, 1001, 1700000000123.25}, R"({"t1":1001.0,"t2":1000.5,"t3":1001.0,"t4":1700000000123.25})"},
      {{1e16, 9999999999999998.0, 0.00001, 1.5e-6}, R"({"t1":1e16,"t2":9999999999999998.0,"t3":0.00001,"t4":1.5e-6})"},
      {{0, -0.5, inf, std::nan("")}, R"({"t1":0.0,"t2":-0.5,"t3":null,"t4":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(clock_sample_line(c.sample), c.line);

  test_support::TempDir dir;
  ASSERT_TRUE(append_clock_sample(dir.path(), {1, 2, 3, 4}));
  ASSERT_TRUE(append_clock_sample(dir.path(), {5, 6, 7, 8}));
  EXPECT_EQ(dir.read_file("clock.jsonl"),
            "{\"t1\":1.0,\"t2\":2.0,\"t3\":3.0,\"t4\":4.0}\n{\"t1\":5.0,\"t2\":6.0,\"t3\":7.0,\"t4\":8.0}\n");
  EXPECT_FALSE(append_clock_sample(dir.path() / "missing", {}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(UploaderStatus, WritesEveryKeyInOrder) {
  EXPECT_EQ(json::to_text(Status{}),
            R"({"enrolled":false,"org_name":null,"user_name":null,"blocked":false,"pending_files":0,"pending_bytes":0,)"
            R"("oldest_pending_unix_ms":null,"uploading":null,"last_error":null,"last_upload_unix_ms":null})");
}

TEST(SessionLookup, FindsNestedDirectoriesOnly) {
  test_support::TempDir dir;
  const std::string id = "0b0e3f5c-5c1e-4b43-9d0c-2b2a5d1f3a11";
  dir.write_file("a/" + id, "a file of that name");
  dir.write_file("b/c/d/" + id + "/recording.json", "{}");
  EXPECT_EQ(find_session_dir(dir.path(), id), dir.path() / "b/c/d" / id);
  EXPECT_EQ(find_session_dir(dir.path(), "1b0e3f5c-5c1e-4b43-9d0c-2b2a5d1f3a11"), std::nullopt);
  EXPECT_EQ(session_dir_or_new(dir.path(), "1b0e3f5c-5c1e-4b43-9d0c-2b2a5d1f3a11"),
            dir.path() / "1b0e3f5c-5c1e-4b43-9d0c-2b2a5d1f3a11");
  EXPECT_EQ(find_session_dir(dir.path() / "none", id), std::nullopt);
}

}  // namespace
}  // namespace brevanto_upload
