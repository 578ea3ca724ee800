#include <settings-plugin/document.hpp>

#include <async/runtime.hpp>
#include <async/task.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace settings_plugin;

TEST(MergeSettings, ReplacesNamedSectionsWholeAndKeepsTheOthers) {
  struct Case {
    const char* current;
    const char* update;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"general": {"a": 1, "b": 2}, "ai": {"x": 1}})", R"({"general": {"a": 3}})",
       R"({"general": {"a": 3}, "ai": {"x": 1}})"},
      {R"({"general": {"a": 1}})", R"([1, 2])", R"([1, 2])"},
      {R"({"general": {"a": 1}})", R"(null)", R"(null)"},
      {R"([1])", R"({"general": {}})", R"({"general": {}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(merge_settings(json::parse(c.current), json::parse(c.update)), json::parse(c.expected)) << c.update;
}

TEST(NormalizeProviderIds, RewritesOnlyTheExactOldName) {
  auto value = json::parse(
      R"({"ai": {"current_llm_provider": "dalmeric", "current_stt_provider": "Dalmeric", "other": "dalmeric"}})");
  normalize_provider_ids(value);
  EXPECT_EQ(value["ai"]["current_llm_provider"], "corvane");
  EXPECT_EQ(value["ai"]["current_stt_provider"], "Dalmeric");
  EXPECT_EQ(value["ai"]["other"], "dalmeric");
}

TEST(SerializeSettings, SortedTwoSpaceTextWithoutFinalLineBreak) {
  EXPECT_EQ(serialize_settings(json::parse(R"({"b": 1, "a": 2})")), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(serialize_settings(json::parse(R"({"s": {}, "l": [], "n": "Zoë", "f": 0.78})")),
            "{\n  \"f\": 0.78,\n  \"l\": [],\n  \"n\": \"Zoë\",\n  \"s\": {}\n}");
}

class SettingsDocument : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  StartupSnapshot snapshot{dir.path()};

  std::expected<json, SettingsError> load() { return runtime.block_on(load_settings(snapshot)); }
  std::expected<void, SettingsError> save(const char* update) {
    return runtime.block_on(save_settings(snapshot, json::parse(update)));
  }
  std::string file() const { return dir.read_file("settings.json"); }
};

TEST_F(SettingsDocument, MissingFileLoadsEmptyAndFirstSaveCreatesIt) {
  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, json::object());
  ASSERT_TRUE(save(R"({"general": {"theme": "dark"}})"));
  EXPECT_EQ(file(), "{\n  \"general\": {\n    \"theme\": \"dark\"\n  }\n}");
}

TEST_F(SettingsDocument, OldProviderIdLoadsNormalisedAndIsWrittenOnlyByTheNextSave) {
  const std::string stored = R"({"ai": {"current_llm_provider": "dalmeric"}})";
  dir.write_file("settings.json", stored);
  auto loaded = load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["ai"]["current_llm_provider"], "corvane");
  EXPECT_EQ(file(), stored);
  ASSERT_TRUE(save(R"({"general": {}})"));
  EXPECT_EQ(json::parse(file())["ai"]["current_llm_provider"], "corvane");
}

TEST_F(SettingsDocument, InvalidJsonFailsLoadAndSaveAndStaysUnchanged) {
  dir.write_file("settings.json", "{\"general\": ");
  auto loaded = load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), "EOF while parsing a value at line 1 column 12");
  auto saved = save(R"({"general": {}})");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), loaded.error().to_string());
  EXPECT_EQ(file(), "{\"general\": ");
}

// The document object adds a level to every section: a section the reader took as an argument can
// still be one level too deep for the file.
TEST_F(SettingsDocument, ASaveThatTheNextLoadCouldNotReadIsRefused) {
  ASSERT_TRUE(save(R"({"general": {}})"));
  auto nested = [](int levels) {
    json value = json::array();
    for (int i = 1; i < levels; ++i) value = json::array({std::move(value)});
    return value;
  };
  ASSERT_TRUE(runtime.block_on(save_settings(snapshot, {{"deep", nested(126)}})));
  ASSERT_TRUE(load());
  const auto before = file();
  auto saved = runtime.block_on(save_settings(snapshot, {{"deep", nested(127)}}));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().to_string().starts_with("recursion limit exceeded at line ")) << saved.error().to_string();
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(load());
}

TEST_F(SettingsDocument, ConcurrentSavesOfDifferentSectionsAllLand) {
  constexpr int kWriters = 24;
  auto all = [](StartupSnapshot snapshot) -> async::Task<int> {
    std::vector<async::JoinHandle<std::expected<void, SettingsError>>> handles;
    for (int i = 0; i < kWriters; ++i) {
      json update = json::object();
      update["section" + std::to_string(i)] = json{{"n", i}};
      handles.push_back(async::spawn(save_settings(snapshot, std::move(update))));
    }
    int ok = 0;
    for (auto& handle : handles) {
      auto joined = co_await handle.join();
      ok += joined && *joined ? 1 : 0;
    }
    co_return ok;
  };
  EXPECT_EQ(runtime.block_on(all(snapshot)), kWriters);
  auto stored = json::parse(file());
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kWriters));
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(stored["section" + std::to_string(i)]["n"], i);
}

TEST_F(SettingsDocument, ResetWritesAnEmptyObjectAndFlagsFallBack) {
  dir.write_file("settings.json", R"({"general": {"show_tray_icon": false, "show_app_in_dock": "no"}})");
  EXPECT_FALSE(read_settings_flag(dir.path(), "general", "show_tray_icon", true));
  EXPECT_TRUE(read_settings_flag(dir.path(), "general", "show_app_in_dock", true));
  EXPECT_TRUE(read_settings_flag(dir.path(), "notification", "detect", true));
  ASSERT_TRUE(reset_settings_document(snapshot));
  EXPECT_EQ(file(), "{}");
  EXPECT_TRUE(read_settings_flag(dir.path(), "general", "show_tray_icon", true));
}

}  // namespace
