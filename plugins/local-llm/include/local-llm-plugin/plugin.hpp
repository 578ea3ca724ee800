#pragma once
// The `local-llm` plugin: the catalogue of downloadable on-device models, their files in the LLM model
// directory (<global base>/models/llm), the local model server's address (none here) and the
// foundation-model bridge (unsupported here). It runs no model.
//
// Commands: models_dir, list_supported_model, list_downloaded_model, list_custom_models, server_url,
// download_model, cancel_download, is_model_downloading, is_model_downloaded, delete_model,
// foundation_model_availability, foundation_model_begin, foundation_model_cancel,
// foundation_model_generate. Set-up resolves the global base directory, moves model files left there
// by earlier versions into the LLM model directory, takes the model download host from the
// environment when it names one, and registers `LocalLlmState`.
#include <async/mutex.hpp>
#include <host/channel.hpp>
#include <host/plugin.hpp>
#include <local-model/gguf.hpp>
#include <model-downloader/manager.hpp>

#include <map>
#include <mutex>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace local_llm_plugin {

host::Plugin init_local_llm_plugin();

// The front-end channels of the downloads in flight, by download key ("llm:<file name>"): each gets
// 0 to 99 while its file arrives, then 100 (verified and in place) or -1 (failed or cancelled).
class ProgressChannels {
 public:
  // Registers the download's channel; one still registered under the key gets -1 and goes.
  void enter(const std::string& key, host::Channel channel);
  // Sends the status as a number to the key's channel; a terminal status (or a failed send) drops it.
  void relay(const std::string& key, const model_downloader::DownloadStatus& status);
  // Drops the key's channel after sending it -1.
  void fail(const std::string& key);

 private:
  std::mutex mutex_;
  std::map<std::string, host::Channel> channels_;
};

using GgufDownloads = model_downloader::ModelDownloadManager<local_model::GgufLlmModel>;

struct LocalLlmState {
  struct Inner {
    std::optional<std::string> server;  // the local model server's address: never set on this platform
    std::optional<GgufDownloads> downloads;
    std::shared_ptr<ProgressChannels> channels = std::make_shared<ProgressChannels>();
  };
  std::shared_ptr<async::Mutex> lock = std::make_shared<async::Mutex>();
  std::shared_ptr<Inner> inner = std::make_shared<Inner>();
};

// <global base>/models, else <data dir>/models; `Io` when neither is known (never a relative folder).
// Creates nothing.
std::expected<std::filesystem::path, model_downloader::ModelDownloaderError> models_base_dir(const host::AppHandle& app);
// <models base>/llm.
std::expected<std::filesystem::path, model_downloader::ModelDownloaderError> llm_model_dir(const host::AppHandle& app);

// Moves the regular files named *.gguf directly in `global_base` into `llm_dir`, never onto a file
// that already has a catalogue model's exact size. Failures are skipped.
void move_legacy_model_files(const std::filesystem::path& global_base, const std::filesystem::path& llm_dir);

// The catalogue models whose file in `llm_dir` is a regular file of exactly the catalogue size, in
// declaration order; empty when the directory does not exist; the system's text when it cannot be
// listed.
std::expected<std::vector<local_model::GgufLlmModel>, std::string> list_downloaded_models(const std::filesystem::path& llm_dir);

}  // namespace local_llm_plugin
