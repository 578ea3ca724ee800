#pragma once
// The one entry point through which a plugin fetches, cancels, inspects and deletes model files;
// generic over the model type (one instance for the speech models, one for the language models).
// A small handle: copies share the runtime, the registry and the id counter.
//
//   auto manager = ModelDownloadManager<GgufLlmModel>(runtime);
//   co_await manager.start_download(GgufLlmModel::Gemma3_4bQ4);  // statuses go to runtime->emit_progress
//
// Every status after start_download has returned reaches the plugin through emit_progress; no
// operation holds a lock while it waits for a task.
#include <atomic>
#include <chrono>
#include <memory>

#include "model-downloader/download_task.hpp"
#include "model-downloader/registry.hpp"
#include "model-downloader/status.hpp"
#include "model-downloader/task_join.hpp"

namespace model_downloader {

// After this long, a join logs that the stopped download is slow to end (and keeps waiting).
inline constexpr std::chrono::seconds kSlowJoin{5};

// The model's own delete (the manager's member of the same name would hide it inside the class).
template <DownloadableModel Model>
std::expected<void, ModelDownloaderError> delete_model_files(const Model& model, const std::filesystem::path& dir) {
  return delete_downloaded(model, dir);
}

template <DownloadableModel Model>
class ModelDownloadManager {
 public:
  explicit ModelDownloadManager(std::shared_ptr<ModelDownloaderRuntime<Model>> runtime, file::DownloadOptions options = {})
      : state_(std::make_shared<State>(std::move(runtime), std::move(options))) {}

  // Starts (or restarts) the model's download. Fails only before anything is started: no download
  // address, the runtime's models directory, or the temporary file's folder.
  async::Task<std::expected<void, ModelDownloaderError>> start_download(Model model) const {
    const std::string key = download_key(model);
    const std::uint64_t id = state_->next_id.fetch_add(1);
    auto url = download_url(model);
    if (!url) co_return std::unexpected(ModelDownloaderError::of(ModelDownloaderError::Kind::NoDownloadUrl, key));
    auto models_dir = state_->runtime->models_dir();
    if (!models_dir) co_return std::unexpected(std::move(models_dir.error()));
    const auto destination = download_destination(model, *models_dir);
    const auto temp_path = download_temp_path(destination, id);
    if (temp_path.has_parent_path()) {
      auto create = [dir = temp_path.parent_path()] {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        return ec;
      };
      auto created = co_await detail::on_blocking_pool<std::error_code>(std::move(create));
      if (!created) co_return std::unexpected(ModelDownloaderError::of(ModelDownloaderError::Kind::OperationFailed,
                                                                       created.error().to_string()));
      if (*created) co_return std::unexpected(ModelDownloaderError::from_io(*created));
    }

    auto [start_tx, start_rx] = async::oneshot<bool>();
    async::CancelToken cancel;
    DownloadTaskParams<Model> params{.url = std::move(*url),
                                     .temp_path = temp_path,
                                     .destination = destination,
                                     .models_dir = *models_dir,
                                     .key = key,
                                     .runtime = state_->runtime,
                                     .registry = state_->registry,
                                     .cancel = cancel,
                                     .id = id,
                                     .model = model,
                                     .start = std::move(start_rx),
                                     .options = state_->options};
    auto task = async::spawn(run_download_task(std::move(params)));
    DownloadEntry entry{.temp_path = temp_path, .task = std::move(task), .cancel = cancel, .id = id};
    auto previous = co_await state_->registry.start(key, std::move(entry));
    if (previous) {
      previous->cancel.cancel();
      (void)co_await join_download_task(std::move(previous->task), "replace_existing_download", kSlowJoin);
    }
    (void)std::move(start_tx).send(true);
    co_return std::expected<void, ModelDownloaderError>{};
  }

  // Stops the model's running download: true when one ran. After its task has ended, `failed`
  // "Download cancelled" (unless the task had already reported its own end) and the temporary file
  // goes.
  async::Task<bool> cancel_download(Model model) const {
    auto entry = co_await state_->registry.remove(download_key(model));
    if (!entry) co_return false;
    entry->cancel.cancel();
    const auto reported = co_await join_download_task(std::move(entry->task), "cancel_download", kSlowJoin);
    if (reported != true) state_->runtime->emit_progress(model, DownloadStatus::failed("Download cancelled"));
    auto remove = [path = entry->temp_path] {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    };
    (void)co_await detail::on_blocking_pool<void>(std::move(remove));
    co_return true;
  }

  async::Task<bool> is_downloading(Model model) const { co_return co_await state_->registry.contains(download_key(model)); }

  // Whether the model's files are present and complete (checked on the blocking pool).
  async::Task<std::expected<bool, ModelDownloaderError>> is_download_complete(Model model) const {
    auto models_dir = state_->runtime->models_dir();
    if (!models_dir) co_return std::unexpected(std::move(models_dir.error()));
    auto check = [model, dir = *models_dir] { return is_downloaded(model, dir); };
    auto checked = co_await detail::on_blocking_pool<std::expected<bool, ModelDownloaderError>>(std::move(check));
    if (!checked) {
      co_return std::unexpected(
          ModelDownloaderError::of(ModelDownloaderError::Kind::OperationFailed, checked.error().to_string()));
    }
    co_return std::move(*checked);
  }

  // Deletes a complete model's files. A running download of the model is cancelled first (as
  // cancel_download), so that it cannot put the model back when it ends.
  async::Task<std::expected<void, ModelDownloaderError>> delete_downloaded(Model model) const {
    (void)co_await cancel_download(model);
    auto complete = co_await is_download_complete(model);
    if (!complete) co_return std::unexpected(std::move(complete.error()));
    if (!*complete) {
      co_return std::unexpected(ModelDownloaderError::of(ModelDownloaderError::Kind::ModelNotDownloaded, download_key(model)));
    }
    auto models_dir = state_->runtime->models_dir();
    if (!models_dir) co_return std::unexpected(std::move(models_dir.error()));
    auto remove = [model, dir = *models_dir] { return model_downloader::delete_model_files(model, dir); };
    auto removed = co_await detail::on_blocking_pool<std::expected<void, ModelDownloaderError>>(std::move(remove));
    if (!removed) {
      co_return std::unexpected(
          ModelDownloaderError::of(ModelDownloaderError::Kind::OperationFailed, removed.error().to_string()));
    }
    co_return std::move(*removed);
  }

 private:
  struct State {
    State(std::shared_ptr<ModelDownloaderRuntime<Model>> r, file::DownloadOptions o)
        : runtime(std::move(r)), options(std::move(o)) {}
    std::shared_ptr<ModelDownloaderRuntime<Model>> runtime;
    DownloadsRegistry registry;
    std::atomic<std::uint64_t> next_id{1};
    file::DownloadOptions options;
  };
  std::shared_ptr<State> state_;
};

}  // namespace model_downloader
