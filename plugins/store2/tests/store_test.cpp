#include <store2-plugin/plugin.hpp>
#include <store2-plugin/store.hpp>

#include <plugin_test_app.hpp>

#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace plugin_testing;
using namespace store2_plugin;

class TypedStore : public ::testing::Test {
 protected:
  TempHome home;
  fs::path base = home.data() / "brevanto";
  fs::path file = base / "store.json";
  std::optional<PluginTestApp> app;

  void start() { app.emplace(std::vector<host::Plugin>{store2_plugin_init()}); }
  void SetUp() override { start(); }
  void restart() {
    app.reset();
    start();
  }
  ScopedStore scope(std::string name) { return scoped_store(app->handle(), std::move(name)).value(); }
  std::string text() const { return home.dir.read_file(fs::relative(file, home.dir.path())); }
  void write(const std::string& content) const { std::ofstream(file, std::ios::binary) << content; }
};

TEST_F(TypedStore, WritesTheDoubleEncodedLayoutAndSurvivesARestart) {
  EXPECT_EQ(scope("crvn-tray").get<bool>("show_events_in_menu_bar").value(), std::nullopt);
  EXPECT_FALSE(fs::exists(file)) << "reading creates no file";
  ASSERT_TRUE(scope("crvn-tray").set("show_events_in_menu_bar", true));
  ASSERT_TRUE(scope("s").set("b", 3.0));
  ASSERT_TRUE(scope("s").set("a", std::string("x \"q\"")));
  ASSERT_TRUE(scope("").set("", std::numeric_limits<double>::infinity()));
  EXPECT_EQ(text(),
            "{\n"
            "  \"\": \"{\\\"\\\":null}\",\n"
            "  \"crvn-tray\": \"{\\\"show_events_in_menu_bar\\\":true}\",\n"
            "  \"s\": \"{\\\"a\\\":\\\"x \\\\\\\"q\\\\\\\"\\\",\\\"b\\\":3.0}\"\n"
            "}");

  restart();
  EXPECT_EQ(scope("s").get<double>("b").value(), 3.0);
  EXPECT_EQ(scope("s").get<std::string>("a").value(), "x \"q\"");
  EXPECT_EQ(scope("crvn-tray").get<bool>("show_events_in_menu_bar").value(), true);
}

TEST_F(TypedStore, ValuesOfAnotherTypeAreErrorsNotAbsence) {
  write(R"({"s": "{\"null\":null,\"int\":3,\"big\":9007199254740993,\"text\":\"true\",\"flag\":false,\"list\":[1],\"map\":{}}"})");
  auto s = scope("s");
  EXPECT_EQ(s.get<std::string>("null").error().to_string(), "invalid type: unit value, expected a string");
  EXPECT_EQ(s.get<bool>("null").error().to_string(), "invalid type: unit value, expected a boolean");
  EXPECT_EQ(s.get<std::string>("int").error().to_string(), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(s.get<bool>("text").error().to_string(), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(s.get<double>("text").error().to_string(), "invalid type: string \"true\", expected f64");
  EXPECT_EQ(s.get<double>("flag").error().to_string(), "invalid type: boolean `false`, expected f64");
  EXPECT_EQ(s.get<std::string>("list").error().to_string(), "invalid type: sequence, expected a string");
  EXPECT_EQ(s.get<std::string>("map").error().to_string(), "invalid type: map, expected a string");
  EXPECT_EQ(s.get<double>("int").value(), 3.0);
  EXPECT_EQ(s.get<double>("big").value(), 9007199254740992.0);
  EXPECT_EQ(s.get<double>("Int").value(), std::nullopt) << "keys are case-sensitive";
}

TEST_F(TypedStore, OddScopeMembers) {
  write(R"({"number": 5, "object": {"k": true}, "null": "null", "list": "[1]", "broken": "{\"k\":"})");
  const auto before = text();
  for (const char* name : {"number", "object", "null", "list"})
    EXPECT_EQ(scope(name).get<bool>("k").value(), std::nullopt) << name;
  auto broken = scope("broken").get<bool>("k");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Store2Error::Kind::Json);
  EXPECT_FALSE(scope("broken").set("k", true));
  EXPECT_EQ(text(), before) << "a failed write changes nothing";

  ASSERT_TRUE(scope("number").set("k", true));
  ASSERT_TRUE(scope("null").set("k", true));
  auto stored = json::parse(text());
  EXPECT_EQ(stored["number"], "{\"k\":true}");
  EXPECT_EQ(stored["null"], "{\"k\":true}");
  EXPECT_EQ(stored["object"], json({{"k", true}})) << "members that are not strings stay as they are";
}

TEST_F(TypedStore, RemovalWritesOnlyForExistingScopes) {
  ASSERT_TRUE(scope("transcription.mic_isolation").remove("device-a"));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(scope("transcription.mic_isolation").set("device-a", true));
  ASSERT_TRUE(scope("transcription.mic_isolation").remove("device-a"));
  EXPECT_EQ(text(), "{\n  \"transcription.mic_isolation\": \"{}\"\n}");
  EXPECT_EQ(scope("transcription.mic_isolation").get<bool>("device-a").value(), std::nullopt);
}

TEST_F(TypedStore, UnreadableFilesFailEveryOperationAndStayUntouched) {
  for (const char* content : {"", "[]", "{\"a\": \"x\"} tail"}) {
    restart();
    write(content);
    auto opened = scoped_store(app->handle(), "s");
    ASSERT_FALSE(opened) << content;
    EXPECT_EQ(opened.error().kind, Store2Error::Kind::Json);
    EXPECT_FALSE(store2_save(app->handle()));
    EXPECT_EQ(text(), content);
  }
  write(" {\"s\": \"{\\\"k\\\":1}\", \"s\": \"{\\\"k\\\":2}\"}\r\n");  // repaired: read on the next access
  EXPECT_EQ(scope("s").get<double>("k").value(), 2.0) << "the last duplicate wins";
}

TEST_F(TypedStore, SaveAndClearRewriteFromMemoryAndHandEditsAreOverwritten) {
  ASSERT_TRUE(store2_save(app->handle()));
  EXPECT_EQ(text(), "{}");
  ASSERT_TRUE(scope("analytics").set("Disabled", true));
  write("{\"edited\": \"by hand\"}");
  EXPECT_EQ(scope("analytics").get<bool>("Disabled").value(), true);
  ASSERT_TRUE(store2_save(app->handle()));
  EXPECT_EQ(text(), "{\n  \"analytics\": \"{\\\"Disabled\\\":true}\"\n}");
  ASSERT_TRUE(store2_clear(app->handle()));
  EXPECT_EQ(text(), "{}");
  EXPECT_EQ(scope("analytics").get<bool>("Disabled").value(), std::nullopt);
}

TEST_F(TypedStore, AFailedFileWriteKeepsTheValueInMemory) {
  ASSERT_TRUE(scope("updater2").set("LastSeenVersion", std::string("1.0.0")));
  fs::remove(file);
  fs::create_directories(file / "blocker");
  auto written = scope("updater2").set("LastSeenVersion", std::string("1.1.0"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, Store2Error::Kind::Io);
  EXPECT_EQ(scope("updater2").get<std::string>("LastSeenVersion").value(), "1.1.0");
}

TEST_F(TypedStore, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 8, kKeys = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      const std::string scope_name = t % 2 ? "desktop" : "crvn-tray";
      for (int k = 0; k < kKeys; ++k)
        EXPECT_TRUE(scope(scope_name).set("key-" + std::to_string(t) + "-" + std::to_string(k), double(k)));
    });
  for (auto& writer : writers) writer.join();

  auto stored = json::parse(text());
  for (int t = 0; t < kThreads; ++t) {
    const std::string scope_name = t % 2 ? "desktop" : "crvn-tray";
    auto scope_json = json::parse(stored[scope_name].get<std::string>());
    for (int k = 0; k < kKeys; ++k) {
      const auto key = "key-" + std::to_string(t) + "-" + std::to_string(k);
      EXPECT_EQ(scope_json[key], double(k)) << key;
      EXPECT_EQ(scope(scope_name).get<double>(key).value(), double(k));
    }
  }
}

TEST(StoreRelocation, MovesTheOldFileUnlessTheNewPlaceHasOne) {
  struct Case {
    bool old_exists, new_exists;
    const char* expected_new;  // nullptr: no file
  };
  const Case cases[] = {{true, false, "old"}, {true, true, "new"}, {false, false, nullptr}};
  for (const auto& c : cases) {
    TempHome home;
    const auto old_file = home.data() / "ai.theosme.brevanto.stable" / "store.json";
    const auto new_file = home.data() / "brevanto" / "store.json";
    if (c.old_exists) home.dir.write_file(fs::relative(old_file, home.dir.path()), "old");
    if (c.new_exists) home.dir.write_file(fs::relative(new_file, home.dir.path()), "new");
    auto plugin = store2_plugin_init();
    PluginTestApp app({plugin});
    EXPECT_TRUE(fs::is_directory(new_file.parent_path()));
    if (c.expected_new) {
      EXPECT_EQ(home.dir.read_file(fs::relative(new_file, home.dir.path())), c.expected_new);
    } else {
      EXPECT_FALSE(fs::exists(new_file));
    }
    EXPECT_EQ(fs::exists(old_file), c.old_exists && c.new_exists);
  }
}

}  // namespace
