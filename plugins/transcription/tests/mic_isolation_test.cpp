// The microphone-isolation verdicts in the shared store file: the entry's text forms, setting and
// clearing, and the answer after a restart.
#include "transcription-plugin/mic_isolation.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes.hpp"  // listener-core's log capture

namespace transcription_plugin {
namespace {

using store2_plugin::ScopedStore;
using store2_plugin::SharedStore;
using store2_plugin::Store2Error;

constexpr const char* kKey = "transcription.mic_isolation";

// A store file holding the entry `stored` (none: no entry), opened as a fresh process would open it.
struct StoreFile {
  test_support::TempDir dir;
  std::filesystem::path path = dir.path() / "store.json";
  std::shared_ptr<SharedStore> store;

  explicit StoreFile(std::optional<nlohmann::json> stored) {
    store2_plugin::StoreMap content;
    if (stored) content[kKey] = *stored;
    store = std::make_shared<SharedStore>(content);
  }
  MicIsolationStore handle() const {
    return [this]() -> std::expected<ScopedStore, Store2Error> { return ScopedStore(kKey, path, store); };
  }
  void restart() { store = std::make_shared<SharedStore>(store2_plugin::load_json_map(path).value()); }
  std::optional<nlohmann::json> entry() const { return store->get(kKey); }
  bool saved() const { return std::filesystem::exists(path); }
};

TEST(MicIsolation, SettingAndClearingOverEachTextForm) {
  struct Case {
    std::optional<nlohmann::json> stored;
    std::optional<bool> verdict;
    std::optional<nlohmann::json> after;  // the entry afterwards
    bool saved;
    bool warns;
  };
  const std::string other = R"({"s0":false})";
  const Case cases[] = {
      {std::nullopt, true, R"({"s1":true})", true, false},
      {std::nullopt, std::nullopt, std::nullopt, false, false},
      {other, true, R"({"s0":false,"s1":true})", true, false},
      {R"({"s1":true,"s0":false})", std::nullopt, R"({"s0":false})", true, false},
      {other, std::nullopt, R"({"s0":false})", true, false},  // nothing to remove: rewritten all the same
      {"{broken", true, "{broken", false, true},
      {"{broken", std::nullopt, "{broken", false, true},
      {"null", false, R"({"s1":false})", true, false},
      {42, true, R"({"s1":true})", true, false},  // not a string: replaced
      {42, std::nullopt, 42, false, false},        // not a string: left alone
  };
  for (const auto& c : cases) {
    StoreFile file(c.stored);
    listener_core::testing::LogCapture log;
    persist_session_mic_isolation(file.handle(), "s1", c.verdict);
    const auto label = c.stored.value_or("<none>").dump() + " " + (c.verdict ? (*c.verdict ? "true" : "false") : "none");
    EXPECT_EQ(file.entry(), c.after) << label;
    EXPECT_EQ(file.saved(), c.saved) << label;
    EXPECT_EQ(log.named("mic_isolation_persist_failed").size(), c.warns ? 1u : 0u) << label;
  }
}

TEST(MicIsolation, OnlyAJsonBooleanMemberIsAVerdict) {
  struct Case {
    std::optional<nlohmann::json> stored;
    std::optional<bool> verdict;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {R"({"s1":true})", true},
      {R"({"s1":false})", false},
      {R"({"s1":"true"})", std::nullopt},
      {R"({"s1":1})", std::nullopt},
      {R"({"s2":true})", std::nullopt},
      {"null", std::nullopt},
      {"{broken", std::nullopt},
      {"[true]", std::nullopt},
      {true, std::nullopt},  // not a string
  };
  for (const auto& c : cases) {
    StoreFile file(c.stored);
    EXPECT_EQ(session_mic_isolation(SessionMicIsolation{}, file.handle(), "s1"), c.verdict)
        << c.stored.value_or("<none>").dump();
  }
  // no store: no verdict, and persisting only warns
  MicIsolationStore missing = [] { return std::expected<ScopedStore, Store2Error>(std::unexpected(Store2Error::io("gone"))); };
  EXPECT_EQ(session_mic_isolation(SessionMicIsolation{}, missing, "s1"), std::nullopt);
  listener_core::testing::LogCapture log;
  persist_session_mic_isolation(missing, "s1", true);
  EXPECT_EQ(log.named("mic_isolation_store_unavailable").size(), 1u);
}

TEST(MicIsolation, MemoryAnswersFirstAndTheStoreAfterARestart) {
  StoreFile file(std::nullopt);
  SessionMicIsolation memory;
  memory.record("s1", false);
  persist_session_mic_isolation(file.handle(), "s1", false);
  persist_session_mic_isolation(file.handle(), "s2", true);
  memory.record("s2", true);
  file.store->set(kKey, R"({"s1":true})");  // the store says otherwise: memory wins while it knows
  EXPECT_EQ(session_mic_isolation(memory, file.handle(), "s1"), false);

  file.restart();
  EXPECT_EQ(session_mic_isolation(SessionMicIsolation{}, file.handle(), "s1"), false);
  EXPECT_EQ(session_mic_isolation(SessionMicIsolation{}, file.handle(), "s2"), true);
  std::ifstream in(file.path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\n  \"transcription.mic_isolation\": \"{\\\"s1\\\":false,\\\"s2\\\":true}\"\n}");
}

}  // namespace
}  // namespace transcription_plugin
