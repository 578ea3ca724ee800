// The retention sweep through the bridge: the database's live sessions, those deleted less than the
// retention ago, and the back end's clock protect recordings the page does not list.
#include "fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace fs_sync_plugin::testing;

constexpr const char* kOrphan = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kInDatabase = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kDeletedInDatabase = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr const char* kOnThePage = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
constexpr const char* kRecent = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

constexpr std::uint64_t kDayMs = 86'400'000;

std::uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A session folder with an audio.mp3 last written at `ms` since 1970.
fs::path recording(const fs::path& sessions, const std::string& id, std::uint64_t ms) {
  fs::create_directories(sessions / id);
  const auto file = sessions / id / "audio.mp3";
  std::ofstream(file) << "x";
  const timespec time{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  const timespec times[2] = {time, time};
  EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  return file;
}

TEST(FsSyncRetention, LiveSessionsOfTheDatabaseAndTheBackEndsClockProtectRecordings) {
  VaultApp app(std::nullopt, AppDatabase::app_db);
  const auto now = now_ms();
  const auto old = now - 10 * kDayMs;
  const auto orphan = recording(app.sessions() / "Work", kOrphan, old);
  const auto in_database = recording(app.sessions(), kInDatabase, old);
  const auto deleted = recording(app.sessions(), kDeletedInDatabase, old);
  const auto on_the_page = recording(app.sessions(), kOnThePage, old);
  const auto recent = recording(app.sessions(), kRecent, now - kDayMs / 2);
  app.execute_sql(std::string("INSERT INTO sessions (id) VALUES ('") + kInDatabase + "');" +
                  "INSERT INTO sessions (id, deleted_at) VALUES ('" + kDeletedInDatabase + "', '2026-01-01T00:00:00Z')");
  auto client = app.connect();

  // The page's clock runs 30 days ahead: the half-day-old recording has not expired by the back end's.
  auto answer = resolved(client.call(cmd("audio_delete_orphaned_expired"),
                                     {{"knownSessionIds", {kOnThePage}}, {"retentionMs", kDayMs},
                                      {"nowMs", now + 30 * kDayMs}}));
  auto names = answer.get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kOrphan, kDeletedInDatabase}));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_FALSE(fs::exists(deleted));
  EXPECT_TRUE(fs::exists(in_database));
  EXPECT_TRUE(fs::exists(on_the_page));
  EXPECT_TRUE(fs::exists(recent));

  // A negative time is refused by the bridge before anything runs.
  EXPECT_FALSE(rejected(client.call(cmd("audio_delete_orphaned_expired"),
                                    {{"knownSessionIds", json::array()}, {"retentionMs", 0}, {"nowMs", -1}}))
                   .empty());
}

// `ms` since 1970 as the deletion time the page writes (ISO 8601, UTC, milliseconds).
std::string iso_time(std::uint64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];  // what the format writes for any int in each field
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// A recording made 60 days ago, its session deleted yesterday: with 30 days of retention the sweep keeps
// it, and the session restored from the bin finds its recording. One deleted 31 days ago has expired.
TEST(FsSyncRetention, ADeletedSessionsRetentionCountsFromItsDeletion) {
  VaultApp app(std::nullopt, AppDatabase::app_db);
  const auto now = now_ms();
  const auto recorded = now - 60 * kDayMs;
  const auto deleted_yesterday = recording(app.sessions(), kDeletedInDatabase, recorded);
  const auto deleted_long_ago = recording(app.sessions() / "Work", kOrphan, recorded);
  app.execute_sql(std::string("INSERT INTO sessions (id, deleted_at) VALUES ('") + kDeletedInDatabase + "', '" +
                  iso_time(now - kDayMs) + "'), ('" + kOrphan + "', '" + iso_time(now - 31 * kDayMs) + "')");
  auto client = app.connect();

  auto answer = resolved(client.call(cmd("audio_delete_orphaned_expired"),
                                     {{"knownSessionIds", json::array()}, {"retentionMs", 30 * kDayMs}, {"nowMs", now}}));
  EXPECT_EQ(answer, json::array({kOrphan}));
  EXPECT_FALSE(fs::exists(deleted_long_ago));
  ASSERT_TRUE(fs::exists(deleted_yesterday));

  app.execute_sql(std::string("UPDATE sessions SET deleted_at = NULL WHERE id = '") + kDeletedInDatabase + "'");
  EXPECT_EQ(resolved(client.call(cmd("audio_exist"), {{"sessionId", kDeletedInDatabase}})), json(true));
  EXPECT_EQ(resolved(client.call(cmd("audio_path"), {{"sessionId", kDeletedInDatabase}})), json(deleted_yesterday.string()));
}

TEST(FsSyncRetention, WithoutTheDatabasesSessionsNothingIsDeleted) {
  for (auto database : {AppDatabase::none, AppDatabase::newer_build}) {
    VaultApp app(std::nullopt, database);
    const auto orphan = recording(app.sessions(), kOrphan, 1000);
    auto client = app.connect();
    auto error = rejected(client.call(cmd("audio_delete_orphaned_expired"),
                                      {{"knownSessionIds", json::array()}, {"retentionMs", 0}, {"nowMs", now_ms()}}));
    if (database == AppDatabase::none) EXPECT_EQ(error, "the database is not available");
    else EXPECT_TRUE(error.starts_with("the database was created by a newer version")) << error;
    EXPECT_TRUE(fs::exists(orphan));
  }
}

}  // namespace
