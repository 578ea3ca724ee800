#include <local-llm-plugin/plugin.hpp>

#include <file/crc32.hpp>
#include <remote-hosts/scoped_remote_hosts.hpp>
#include <plugin_test_app.hpp>
#include <settings-plugin/plugin.hpp>
#include <test-support/crc32_forge.hpp>
#include <test-support/loopback_http.hpp>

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

// A catalogue file as the fake model host serves it: zeros of the model's exact size, the last four
// bytes set so that the CRC-32 is the catalogue's.
class CatalogueFile {
 public:
  explicit CatalogueFile(GgufLlmModel model) : size_(local_model::descriptor(model).size_bytes) {
    std::uint32_t crc = 0;
    const std::string zeros(1 << 20, '\0');
    for (std::uint64_t done = 0; done < size_ - 4;) {
      const auto n = std::min<std::uint64_t>(zeros.size(), size_ - 4 - done);
      crc = file::crc32_of(std::string_view(zeros.data(), n), crc);
      done += n;
    }
    tail_ = test_support::crc32_forging_tail(crc, local_model::descriptor(model).crc32);
  }
  std::uint64_t size() const { return size_; }
  std::string slice(std::uint64_t offset, std::size_t length) const {
    std::string out(length, '\0');
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint64_t at = size_ - 4 + i;
      if (at >= offset && at < offset + length) out[at - offset] = tail_[i];
    }
    return out;
  }

 private:
 private:
  std::uint64_t size_;
  std::string tail_;
};

// A call from a page that stays open, so that its channel's messages can be read.
struct ChannelCall {
  std::shared_ptr<host::testing::RecordingPage> page = std::make_shared<host::testing::RecordingPage>("main");

  json call(host::AppHandle app, const host::Plugin& plugin, const std::string& command, json args, std::uint64_t id) {
    const auto addressed = "plugin:" + plugin.name + "|" + command;
    host::Call call{addressed, command, std::move(args), app, page, host::Responder(page, id, addressed)};
    EXPECT_TRUE(plugin.commands.dispatch(std::move(call)));
    auto answer = page->answer(id);
    answer.erase("id");
    return answer;
  }
  // The numbers channel 7 received, once its terminal one (100 or -1) has arrived.
  std::vector<int> progress_until_end() {
    for (std::size_t seen = 1;; ++seen) {
      const auto messages = page->wait_for(seen);
      if (messages.size() < seen) return {};
      std::vector<int> values;
      for (const auto& m : messages) {
        if (m["type"] == "channel" && m["channel"] == 7) values.push_back(m["message"].get<int>());
      }
      if (!values.empty() && (values.back() == 100 || values.back() == -1)) return values;
    }
  }
};

TEST(LocalLlmDownloads, ACatalogueModelArrivesWithRisingProgressThen100AndCanBeDeleted) {
  TempHome home;
  const CatalogueFile house(GgufLlmModel::CorvaneLLM);
  test_support::LoopbackHttpServer host({}, [&](const test_support::RecordedRequest& r) {
    return test_support::ranged_reply(r, house.size(), [&](std::uint64_t at, std::size_t n) { return house.slice(at, n); });
  });
  remote_hosts::ScopedRemoteHosts hosts([&](auto& h) { h.model_download_base = host.url(); });
  auto settings = settings_plugin::init_settings_plugin();
  auto plugin = local_llm_plugin::init_local_llm_plugin();
  PluginTestApp app({settings, plugin});

  ChannelCall downloading;
  EXPECT_EQ(downloading.call(app.handle(), plugin, "download_model", {{"model", "CorvaneLLM"}, {"channel", "__CHANNEL__:7"}}, 1),
            resolved(nullptr));
  const auto values = downloading.progress_until_end();
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.front(), 0);
  EXPECT_EQ(values.back(), 100);
  EXPECT_EQ(values[values.size() - 2], 99);
  for (std::size_t i = 1; i + 1 < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]);
  EXPECT_EQ(host.requests().back().target, "/v0/corvane/dalm-llm-sm/model_q4_k_m.gguf");

  EXPECT_EQ(app.call(plugin, "is_model_downloaded", {{"model", "CorvaneLLM"}}), resolved(true));
  EXPECT_EQ(app.call(plugin, "list_downloaded_model"), resolved(json::array({"CorvaneLLM"})));
  EXPECT_EQ(app.call(plugin, "delete_model", {{"model", "CorvaneLLM"}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "is_model_downloaded", {{"model", "CorvaneLLM"}}), resolved(false));
  EXPECT_EQ(app.call(plugin, "delete_model", {{"model", "CorvaneLLM"}}),
            rejected("model not downloaded: llm:dalm-llm.gguf"));
}

TEST(LocalLlmDownloads, ACancelSendsMinusOneAndLeavesNoFile) {
  TempHome home;
  const CatalogueFile gemma(GgufLlmModel::Gemma3_4bQ4);
  test_support::LoopbackHttpServer host({}, [&](const test_support::RecordedRequest& r) {
    auto reply = test_support::ranged_reply(r, gemma.size(), [&](std::uint64_t at, std::size_t n) { return gemma.slice(at, n); });
    if (r.method == "GET") reply.stall_after = 4096;  // every chunk stalls
    return reply;
  });
  remote_hosts::ScopedRemoteHosts hosts([&](auto& h) { h.model_download_base = host.url(); });
  auto settings = settings_plugin::init_settings_plugin();
  auto plugin = local_llm_plugin::init_local_llm_plugin();
  PluginTestApp app({settings, plugin});

  ChannelCall downloading;
  EXPECT_EQ(downloading.call(app.handle(), plugin, "download_model", {{"model", "Gemma3_4bQ4"}, {"channel", "__CHANNEL__:7"}}, 1),
            resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "is_model_downloading", {{"model", "Gemma3_4bQ4"}}), resolved(true));
  EXPECT_EQ(app.call(plugin, "cancel_download", {{"model", "Gemma3_4bQ4"}}), resolved(true));
  EXPECT_EQ(downloading.progress_until_end().back(), -1);
  EXPECT_EQ(app.call(plugin, "is_model_downloading", {{"model", "Gemma3_4bQ4"}}), resolved(false));
  EXPECT_EQ(app.call(plugin, "cancel_download", {{"model", "Gemma3_4bQ4"}}), resolved(false));
  const auto dir = app.call(plugin, "models_dir")["value"].get<std::string>();
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
