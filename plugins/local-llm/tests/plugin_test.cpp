#include <local-llm-plugin/plugin.hpp>

#include <plugin_test_app.hpp>
#include <settings-plugin/plugin.hpp>

#include <fstream>

namespace {

using nlohmann::json;
using namespace plugin_testing;
namespace fs = std::filesystem;
using local_model::GgufLlmModel;

// A sparse file of `size` bytes: model-sized files cost no disk.
void sparse_file(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).close();
  fs::resize_file(path, size);
}

TEST(LocalLlmFiles, LegacyMoveTable) {
  TempHome home;
  const fs::path global = home.dir.path() / "global";
  const fs::path llm = global / "models" / "llm";
  fs::create_directories(global / "dir.gguf");
  std::ofstream(global / "old.gguf") << "old";
  std::ofstream(global / "UPPER.GGUF") << "upper";
  std::ofstream(global / "model.gguf.bak") << "bak";
  fs::create_symlink(global / "old.gguf", global / "link.gguf");
  // a stale copy must not replace a verified model, but replaces any other file of its name
  std::ofstream(global / "llm.gguf") << "stale";
  sparse_file(llm / "llm.gguf", 2019377440);
  std::ofstream(global / "dalm-llm.gguf") << "newer";
  std::ofstream(llm / "dalm-llm.gguf") << "partial";

  local_llm_plugin::move_legacy_model_files(global, llm);
  EXPECT_TRUE(fs::exists(llm / "old.gguf"));
  EXPECT_FALSE(fs::exists(global / "old.gguf"));
  EXPECT_TRUE(fs::is_directory(global / "dir.gguf"));
  EXPECT_TRUE(fs::exists(global / "UPPER.GGUF"));
  EXPECT_TRUE(fs::exists(global / "model.gguf.bak"));
  EXPECT_TRUE(fs::is_symlink(global / "link.gguf"));
  EXPECT_EQ(fs::file_size(llm / "llm.gguf"), 2019377440u);
  EXPECT_TRUE(fs::exists(global / "llm.gguf"));
  EXPECT_EQ(fs::file_size(llm / "dalm-llm.gguf"), 5u);
  // a second start with nothing to move changes nothing
  local_llm_plugin::move_legacy_model_files(global, llm);
  EXPECT_TRUE(fs::exists(global / "llm.gguf"));
  // an LLM directory that cannot be made leaves everything where it is
  std::ofstream(home.dir.path() / "blocker") << "x";
  std::ofstream(global / "late.gguf") << "x";
  local_llm_plugin::move_legacy_model_files(global, home.dir.path() / "blocker" / "llm");
  EXPECT_TRUE(fs::exists(global / "late.gguf"));
}

TEST(LocalLlmFiles, DownloadedModelsHaveTheirExactSize) {
  TempHome home;
  const fs::path llm = home.dir.path() / "llm";
  EXPECT_EQ(local_llm_plugin::list_downloaded_models(llm), std::vector<GgufLlmModel>{});
  sparse_file(llm / "gemma-3-4b-it-Q4_K_M.gguf", 2489894016 - 1);
  sparse_file(llm / "dalm-llm.gguf", 1107409056);
  sparse_file(llm / "llm.gguf.part-1", 2019377440);
  EXPECT_EQ(local_llm_plugin::list_downloaded_models(llm), std::vector<GgufLlmModel>{GgufLlmModel::CorvaneLLM});
  sparse_file(llm / "gemma-3-4b-it-Q4_K_M.gguf", 2489894016);
  EXPECT_EQ(local_llm_plugin::list_downloaded_models(llm),
            (std::vector<GgufLlmModel>{GgufLlmModel::Gemma3_4bQ4, GgufLlmModel::CorvaneLLM}));
}

TEST(LocalLlmPlugin, CommandsThroughTheBridge) {
  TempHome home;
  auto settings = settings_plugin::init_settings_plugin();
  auto plugin = local_llm_plugin::init_local_llm_plugin();
  PluginTestApp app({settings, plugin});

  const auto dir = app.call(plugin, "models_dir")["value"].get<std::string>();
  EXPECT_TRUE(dir.ends_with("/models/llm")) << dir;
  EXPECT_TRUE(fs::is_directory(dir)) << "set-up creates the directory";
  auto supported = app.call(plugin, "list_supported_model")["value"];
  ASSERT_EQ(supported.size(), 3u);
  EXPECT_EQ(supported[0]["key"], "CorvaneLLM");
  EXPECT_EQ(supported[0]["size_bytes"], 1107409056);
  EXPECT_EQ(supported[2]["key"], "Llama3p2_3bQ4");
  EXPECT_EQ(app.call(plugin, "list_downloaded_model"), resolved(json::array()));
  sparse_file(fs::path(dir) / "dalm-llm.gguf", 1107409056);
  EXPECT_EQ(app.call(plugin, "list_downloaded_model"), resolved(json::array({"CorvaneLLM"})));
  EXPECT_EQ(app.call(plugin, "list_custom_models"), resolved(json::array()));
  EXPECT_EQ(app.call(plugin, "server_url"), resolved(nullptr));
}

TEST(LocalLlmPlugin, FoundationModelArgumentTable) {
  TempHome home;
  auto settings = settings_plugin::init_settings_plugin();
  auto plugin = local_llm_plugin::init_local_llm_plugin();
  PluginTestApp app({settings, plugin});
  EXPECT_EQ(app.call(plugin, "foundation_model_availability"),
            resolved({{"status", "unsupported"}, {"reason", "unsupported_os"}}));
  EXPECT_EQ(app.call(plugin, "foundation_model_begin", {{"requestId", ""}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "foundation_model_cancel", {{"requestId", "r"}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "foundation_model_begin")["type"], "reject");

  const std::string macos = "Apple Foundation Models is only available on macOS.";
  json base = {{"requestId", "r"}, {"instructions", ""}, {"prompt", ""}, {"useGreedySampling", false}};
  auto with = [&](const char* key, json value) {
    json out = base;
    out[key] = std::move(value);
    return out;
  };
  const std::pair<json, std::string> cases[] = {
      {base, macos},
      {with("maximumResponseTokens", 4294967295u), macos},
      {with("temperature", 1), macos},
      {with("maximumResponseTokens", 4294967296u),
       "invalid args `request` for command `foundation_model_generate`: invalid value: integer `4294967296`, expected u32"},
      {with("maximumResponseTokens", -1),
       "invalid args `request` for command `foundation_model_generate`: invalid value: integer `-1`, expected u32"},
      {json{{"requestId", "r"}, {"instructions", ""}, {"prompt", ""}},
       "invalid args `request` for command `foundation_model_generate`: missing field `useGreedySampling`"},
  };
  for (const auto& [request, error] : cases) {
    EXPECT_EQ(app.call(plugin, "foundation_model_generate", {{"request", request}}), rejected(error)) << request.dump();
  }
  EXPECT_EQ(macos.size(), 51u);
}

}  // namespace
