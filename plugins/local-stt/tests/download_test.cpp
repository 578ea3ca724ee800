// Whisper and Am downloads through the plugin with the gate open, from a model host on 127.0.0.1.
#include "support/local_stt_test_app.hpp"

#include <file/crc32.hpp>
#include <remote-hosts/scoped_remote_hosts.hpp>
#include <test-support/crc32_forge.hpp>
#include <test-support/loopback_http.hpp>

#include <atomic>
#include <cstring>
#include <fstream>

namespace {

using namespace local_stt_testing;
using namespace local_stt_plugin;
using local_model::LocalModel;
namespace fs = std::filesystem;

// A plain tar archive (ustar) of the given files.
std::string tar_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  for (const auto& [name, content] : files) {
    char header[512] = {};
    std::snprintf(header, 100, "%s", name.c_str());
    std::snprintf(header + 100, 8, "%07o", 0644);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    std::snprintf(header + 124, 12, "%011zo", content.size());
    std::snprintf(header + 136, 12, "%011o", 0);
    header[156] = '0';
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(header + 148, 8, "%06o", sum);
    header[155] = ' ';
    out.append(header, 512);
    out += content;
    out.append((512 - content.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

// The content with four bytes appended that give it the model's catalogue CRC-32.
std::string with_catalogue_crc(const LocalModel& model, std::string content) {
  return content + test_support::crc32_forging_tail(file::crc32_of(content), *local_model::download_checksum(model));
}

std::string path_of(const std::string& url) { return url.substr(url.find("/v0/")); }

struct ModelHostFixture : ::testing::Test {
  std::mutex mutex;
  std::map<std::string, std::string> files;  // path -> content
  std::atomic<bool> stall{false};
  std::unique_ptr<test_support::LoopbackHttpServer> host;
  std::optional<remote_hosts::ScopedRemoteHosts> hosts;

  void SetUp() override {
    host = std::make_unique<test_support::LoopbackHttpServer>(test_support::LoopbackHttpServer::Options{}, [this](const auto& request) {
      std::string content;
      {
        std::lock_guard lock(mutex);
        auto it = files.find(request.target);
        if (it == files.end()) return test_support::FakeReply{.status = 404};
        content = it->second;
      }
      auto reply = test_support::ranged_reply(request, content, false);
      if (stall && request.method == "GET") reply.stall_after = 8;
      return reply;
    });
    hosts.emplace([this](auto& h) { h.model_download_base = host->url(); });
  }
  void TearDown() override { hosts.reset(); }

  void serve(const LocalModel& model, std::string content) {
    std::lock_guard lock(mutex);
    files[path_of(*local_model::download_url(model))] = std::move(content);
  }
  static LocalSttOptions open_gate() {
    LocalSttOptions options;
    options.on_device_supported = true;
    return options;
  }
};

std::vector<Json> of_model(const std::vector<Json>& events, const std::string& model) {
  std::vector<Json> out;
  for (const auto& e : events)
    if (e["model"] == model) out.push_back(e["status"]);
  return out;
}

bool ended(const std::vector<Json>& statuses) {
  return !statuses.empty() && (statuses.back() == "completed" || statuses.back().contains("failed"));
}

TEST_F(ModelHostFixture, WhisperAndAmModelsArriveAndGo) {
  const LocalModel tiny{whisper_local_model::WhisperModel::QuantizedTiny};
  const LocalModel v3{am::AmModel::ParakeetV3};
  serve(tiny, with_catalogue_crc(tiny, std::string(100000, 'w')));
  serve(v3, with_catalogue_crc(v3, tar_of({{"nvidia_parakeet-v3_494MB/weights.bin", "weights"},
                                           {"nvidia_parakeet-v3_494MB/config.json", "{}"}})));
  LocalSttTestApp t(open_gate());
  for (const char* model : {"QuantizedTiny", "am-parakeet-v3"}) {
    EXPECT_EQ(t.call("download_model", {{"model", model}}), resolved(nullptr)) << model;
    const auto statuses = of_model(t.events_when([&](const auto& e) { return ended(of_model(e, model)); }), model);
    ASSERT_FALSE(statuses.empty()) << model;
    EXPECT_EQ(statuses.front(), Json({{"downloading", 0}})) << model;
    EXPECT_EQ(statuses.back(), "completed") << model;
    for (std::size_t i = 1; i + 1 < statuses.size(); ++i)
      EXPECT_LT(statuses[i - 1]["downloading"].get<int>(), statuses[i]["downloading"].get<int>()) << model;
    EXPECT_EQ(t.call("is_model_downloaded", {{"model", model}}), resolved(true)) << model;
    // the task leaves the registry just after its last status
    for (int i = 0; i < 500 && t.call("is_model_downloading", {{"model", model}}) != resolved(false); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(t.call("is_model_downloading", {{"model", model}}), resolved(false)) << model;
  }
  EXPECT_EQ(fs::file_size(t.stt_dir() / "ggml-tiny-q8_0.bin"), 100004u);
  std::ifstream weights(t.stt_dir() / "nvidia_parakeet-v3_494MB" / "weights.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(weights), {}), "weights");
  EXPECT_FALSE(fs::exists(t.stt_dir() / "nvidia_parakeet-v3_494MB.tar")) << "the archive goes once unpacked";

  EXPECT_EQ(t.call("delete_model", {{"model", "am-parakeet-v3"}}), resolved(nullptr));
  EXPECT_EQ(t.call("delete_model", {{"model", "QuantizedTiny"}}), resolved(nullptr));
  EXPECT_EQ(t.call("is_model_downloaded", {{"model", "QuantizedTiny"}}), resolved(false));
  EXPECT_EQ(t.call("delete_model", {{"model", "am-parakeet-v3"}}),
            rejected("model not downloaded: am:nvidia_parakeet-v3_494MB"));
  EXPECT_TRUE(fs::is_empty(t.stt_dir()));
}

TEST_F(ModelHostFixture, CorruptedCancelledAndReplaced) {
  const LocalModel base{whisper_local_model::WhisperModel::QuantizedBase};
  serve(base, std::string(5000, 'x'));  // not the catalogue CRC-32
  LocalSttTestApp t(open_gate());
  EXPECT_EQ(t.call("download_model", {{"model", "QuantizedBase"}}), resolved(nullptr));
  auto statuses = of_model(t.events_when([](const auto& e) { return ended(of_model(e, "QuantizedBase")); }), "QuantizedBase");
  EXPECT_EQ(statuses.back(), Json({{"failed", "Downloaded file is corrupted (checksum mismatch). Please try again."}}));
  EXPECT_EQ(t.call("is_model_downloaded", {{"model", "QuantizedBase"}}), resolved(false));

  // a stalled transfer: cancelled, replaced by a second request, then cancelled again
  serve(base, with_catalogue_crc(base, std::string(5000, 'b')));
  stall = true;
  EXPECT_EQ(t.call("download_model", {{"model", "QuantizedBase"}}), resolved(nullptr));
  EXPECT_EQ(t.call("is_model_downloading", {{"model", "QuantizedBase"}}), resolved(true));
  EXPECT_EQ(t.call("download_model", {{"model", "QuantizedBase"}}), resolved(nullptr)) << "replaces the running one";
  EXPECT_EQ(t.call("is_model_downloading", {{"model", "QuantizedBase"}}), resolved(true));
  EXPECT_EQ(t.call("cancel_download", {{"model", "QuantizedBase"}}), resolved(true));
  EXPECT_EQ(t.call("cancel_download", {{"model", "QuantizedBase"}}), resolved(false));
  const Json cancelled = {{"failed", "Download cancelled"}};
  // the events reach the front end through the plugin's relay task, just after the answer
  statuses = of_model(t.events_when([&](const auto& e) { return of_model(e, "QuantizedBase").back() == cancelled; }),
                      "QuantizedBase");
  EXPECT_EQ(statuses.back(), cancelled);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), Json({{"failed", "Download cancelled"}})), 1)
      << "the replaced download ends without a status of its own";
  EXPECT_EQ(t.call("is_model_downloading", {{"model", "QuantizedBase"}}), resolved(false));
  for (const auto& entry : fs::directory_iterator(t.stt_dir()))
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path() << " left behind";
}

// A delete while the model downloads again: the download is cancelled first, so it cannot put the
// deleted model back when it completes.
TEST_F(ModelHostFixture, DeleteDuringADownloadStaysDeleted) {
  const LocalModel small{whisper_local_model::WhisperModel::QuantizedSmall};
  serve(small, with_catalogue_crc(small, std::string(3000, 's')));
  LocalSttTestApp t(open_gate());
  EXPECT_EQ(t.call("download_model", {{"model", "QuantizedSmall"}}), resolved(nullptr));
  t.events_when([](const auto& e) { return ended(of_model(e, "QuantizedSmall")); });
  ASSERT_EQ(t.call("is_model_downloaded", {{"model", "QuantizedSmall"}}), resolved(true));

  stall = true;
  EXPECT_EQ(t.call("download_model", {{"model", "QuantizedSmall"}}), resolved(nullptr));
  EXPECT_EQ(t.call("delete_model", {{"model", "QuantizedSmall"}}), resolved(nullptr));
  EXPECT_EQ(t.call("is_model_downloading", {{"model", "QuantizedSmall"}}), resolved(false));
  stall = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(t.call("is_model_downloaded", {{"model", "QuantizedSmall"}}), resolved(false));
  const Json cancelled = {{"failed", "Download cancelled"}};
  const auto statuses =
      of_model(t.events_when([&](const auto& e) { return of_model(e, "QuantizedSmall").back() == cancelled; }), "QuantizedSmall");
  EXPECT_EQ(statuses.back(), cancelled);
}

}  // namespace
