#include "auth_test_app.hpp"

#include <auth-plugin/legacy.hpp>
#include <base/log.hpp>
#include <store2-plugin/store.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace auth_plugin;
using namespace auth_testing;
namespace fs = std::filesystem;

struct Files {
  fs::path local, dpapi, local_json, legacy_json, store_json;
  explicit Files(const test_support::TempHome& home)
      : local(home.data() / kIdentifier),
        dpapi(local / "auth.dpapi"),
        local_json(local / "auth.json"),
        legacy_json(home.base() / "auth.json"),
        store_json(home.base() / "store.json") {}
};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> warnings(const base::log::CapturingSubscriber& log) {
  std::vector<std::string> names;
  for (const auto& event : log.events())
    if (event.target == "auth" && event.level == base::log::Level::warn) names.push_back(event.name);
  return names;
}

const std::string kMap = R"({"sb-auth-auth-token":"{\"access_token\":\"tok\"}"})";
const AuthMap kEntries{{"sb-auth-auth-token", R"({"access_token":"tok"})"}};

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override { previous = base::log::set_subscriber(log); }
  void TearDown() override { base::log::set_subscriber(previous); }
  AuthMap started() {
    AuthApp app(keys);
    return app.app.handle().state<auth_session::AuthStore>().entries();
  }
  AuthMap protected_map() { return unprotect_auth_store(files.dpapi, protection).value(); }

  test_support::TempHome home;
  Files files{home};
  FlakyKeys keys;
  AuthFileProtection protection{kIdentifier, keys.slot};
  std::shared_ptr<base::log::CapturingSubscriber> log = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous;
};

TEST_F(StartUp, TheProtectedFileWinsAndThePlainTextIsWiped) {
  ASSERT_TRUE(protect_auth_store(files.dpapi, kEntries, protection));
  write(files.local_json, R"({"other":"x"})");
  EXPECT_EQ(started(), kEntries);
  EXPECT_FALSE(fs::exists(files.local_json));
  EXPECT_EQ(warnings(*log), std::vector<std::string>{});

  // An unreadable protected file: signed out, plain text wiped all the same, the file left alone.
  write(files.dpapi, "corvane-auth-dpapi-v1:AAAA");
  write(files.legacy_json, kMap);
  EXPECT_EQ(started(), AuthMap{});
  EXPECT_FALSE(fs::exists(files.local_json) || fs::exists(files.legacy_json));
  EXPECT_EQ(read(files.dpapi), "corvane-auth-dpapi-v1:AAAA");
  EXPECT_EQ(warnings(*log), std::vector<std::string>{"ignoring_unreadable_protected_auth"});
}

TEST_F(StartUp, PlainTextMapsMoveIntoTheProtectedFile) {
  struct Row {
    std::string name;
    std::function<void()> arrange;
    AuthMap started;
    std::vector<std::string> warnings;
    bool protected_file;
    bool plain_text_left;
  };
  for (const auto& row : std::vector<Row>{
           {"local auth.json", [&] { write(files.local_json, kMap + "\n"); }, kEntries, {}, true, false},
           {"the data directory's auth.json replaces the local one",
            [&] {
              write(files.local_json, R"({"old":"x"})");
              write(files.legacy_json, kMap);
            },
            kEntries, {}, true, false},
           {"unreadable plain text", [&] { write(files.local_json, R"({"a":1})"); }, {},
            {"ignoring_unreadable_plaintext_auth"}, false, false},
           {"text after the object", [&] { write(files.local_json, kMap + " x"); }, {},
            {"ignoring_unreadable_plaintext_auth"}, false, false},
           {"the protected save fails",
            [&] {
              keys.backend->fail_reads = store2_plugin::CredentialError::platform_failure("no keyring");
              write(files.local_json, kMap);
            },
            kEntries, {"failed_to_migrate_auth_to_protected_file"}, false, true},
           {"auth.dpapi is a directory",
            [&] {
              fs::create_directories(files.dpapi);
              write(files.local_json, kMap);
            },
            kEntries, {"failed_to_migrate_auth_to_protected_file"}, false, true},
           {"nothing anywhere", [] {}, {}, {}, false, false},
       }) {
    SCOPED_TRACE(row.name);
    row.arrange();
    EXPECT_EQ(started(), row.started);
    EXPECT_EQ(warnings(*log), row.warnings);
    EXPECT_EQ(fs::is_regular_file(files.dpapi), row.protected_file);
    if (row.protected_file) { EXPECT_EQ(protected_map(), row.started); }
    EXPECT_EQ(fs::exists(files.local_json), row.plain_text_left);
    EXPECT_FALSE(fs::exists(files.legacy_json));
    // The next row starts afresh.
    keys.backend->fail_reads.reset();
    fs::remove_all(files.local);
    fs::remove_all(home.base());
    log = std::make_shared<base::log::CapturingSubscriber>();
    base::log::set_subscriber(log);
  }
}

TEST_F(StartUp, TheStoreScopeMovesThroughTheTypedValueStore) {
  write(files.store_json, nlohmann::json{{"auth", kMap}, {"desktop", R"({"a":1})"}, {"zz", "{}"}}.dump());
  EXPECT_EQ(started(), kEntries);
  EXPECT_EQ(protected_map(), kEntries);
  EXPECT_FALSE(fs::exists(files.local_json));
  EXPECT_EQ(nlohmann::json::parse(read(files.store_json)),
            (nlohmann::json{{"desktop", R"({"a":1})"}, {"zz", "{}"}}));
  // A second start writes nothing and says nothing.
  const auto written = fs::last_write_time(files.dpapi);
  EXPECT_EQ(started(), kEntries);
  EXPECT_EQ(fs::last_write_time(files.dpapi), written);
  EXPECT_EQ(warnings(*log), std::vector<std::string>{});
}

TEST_F(StartUp, AStoreScopeThatIsNoStringStaysUntilTheNextCleanUp) {
  write(files.store_json, nlohmann::json{{"auth", {{"a", "b"}}}, {"desktop", "{}"}}.dump());
  AuthApp app(keys);
  EXPECT_EQ(app.call("get_item", {{"key", "a"}}), plugin_testing::resolved(nullptr));
  EXPECT_TRUE(nlohmann::json::parse(read(files.store_json)).contains("auth"));
  EXPECT_EQ(app.call("set_item", {{"key", "k"}, {"value", "v"}}), plugin_testing::resolved(nullptr));
  EXPECT_EQ(nlohmann::json::parse(read(files.store_json)), (nlohmann::json{{"desktop", "{}"}}));
}

TEST_F(StartUp, FailsWhenTheDataDirectoryCannotBeMade) {
  write(home.base(), "a file where the directory belongs");
  EXPECT_THROW(AuthApp app(keys), std::runtime_error);
}

// A save of the typed value store while the scope moves: both land, and the tokens do not come back.
TEST(LegacyMove, ARacingStoreSaveIsKeptAndDoesNotWriteTheScopeBack) {
  test_support::TempHome home;
  const auto base = home.base();
  fs::create_directories(base);
  for (int round = 0; round < 20; ++round) {
    write(base / "store.json", nlohmann::json{{"auth", kMap}}.dump());
    fs::remove(base / "auth.json");
    store2_plugin::Store2State state;
    auto store = store2_plugin::store2_store(state, kIdentifier).value();
    store2_plugin::ScopedStore desktop("desktop", store.path, store.store);
    std::thread writer([&] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(desktop.set_json("n" + std::to_string(i), i));
    });
    const auto path = migrate_legacy_auth_files(base / "legacy.json", store, base / "auth.json");
    writer.join();
    EXPECT_EQ(path, base / "auth.json");
    EXPECT_EQ(read(base / "auth.json"), kMap);
    const auto saved = nlohmann::json::parse(read(base / "store.json"));
    EXPECT_FALSE(saved.contains("auth"));
    EXPECT_EQ(nlohmann::json::parse(saved["desktop"].get<std::string>()).size(), 20u);
  }
}

}  // namespace
