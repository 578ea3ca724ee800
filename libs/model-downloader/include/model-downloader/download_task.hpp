#pragma once
// One model download from the network to its place on disk: wait for the start signal, remove the
// destination's stale partial files, download into the temporary file (stopped once it would pass the
// catalogue's size), check its CRC-32 and its SHA-256 (where the catalogue has them), let the model
// finish it (an archive is unpacked), move it into place, report `completed` or `failed` with a
// sentence for the user; the temporary file goes on every failure, and the task's registry entry
// goes last (only while it still carries the task's id).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <async/cancel.hpp>
#include <async/oneshot.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <file/crc32.hpp>
#include <file/download.hpp>
#include <file/sha256.hpp>

#include "model-downloader/registry.hpp"
#include "model-downloader/reporter.hpp"
#include "model-downloader/status.hpp"

namespace model_downloader {

template <class Model>
struct DownloadTaskParams {
  std::string url;
  std::filesystem::path temp_path;
  std::filesystem::path destination;
  std::filesystem::path models_dir;
  std::string key;
  std::shared_ptr<ModelDownloaderRuntime<Model>> runtime;
  DownloadsRegistry registry;
  async::CancelToken cancel;
  std::uint64_t id = 0;
  Model model;
  async::OneshotReceiver<bool> start;
  file::DownloadOptions options;
};

// The sentence a user sees for a failed transfer; none for a cancel.
std::optional<std::string> download_error_message(const file::FileDownloadError& error);
// "<destination>.part-<id>" (a destination without a file name: "<destination>/download.part-<id>").
std::filesystem::path download_temp_path(const std::filesystem::path& destination, std::uint64_t id);
// Removes the destination's "<name>.part-*" files other than `keep`; failures are ignored.
void remove_stale_partial_files(const std::filesystem::path& destination, const std::filesystem::path& keep);

namespace detail {

inline constexpr std::string_view kTaskTarget = "model_downloader::download_task";

void log_task_error(std::string_view event, std::initializer_list<base::log::Field> fields);
// Renames, removing an existing destination once when the system refuses to replace it.
std::error_code promote(const std::filesystem::path& from, const std::filesystem::path& to);

template <class R, class F>
async::Task<std::expected<R, async::JoinError>> on_blocking_pool(F job) {
  auto handle = async::spawn_blocking(std::move(job));
  co_return co_await handle.join();
}

// Computes the downloaded file's digest (`job`, on the blocking pool) and compares it with the
// catalogue's: the sentence for the user when it cannot be computed or differs, none when it matches.
template <class Digest, class Job>
async::Task<std::optional<std::string>> verify_digest(Job job, Digest expected, std::string_view mismatch_event) {
  auto digest = co_await on_blocking_pool<std::expected<Digest, std::error_code>>(std::move(job));
  if (!digest) {
    log_task_error("model_download_checksum_join_error", {{"error", digest.error().to_string()}});
    co_return "Verification interrupted: " + digest.error().to_string();
  }
  if (!*digest) {
    const auto text = file::FileDownloadError::from_io(digest->error()).to_string();
    log_task_error("model_download_checksum_error", {{"error", text}});
    co_return "Failed to verify download: " + text;
  }
  if (**digest != expected) {
    log_task_error(mismatch_event, {{"actual_checksum", **digest}, {"expected_checksum", expected}});
    co_return "Downloaded file is corrupted (checksum mismatch). Please try again.";
  }
  co_return std::nullopt;
}

}  // namespace detail

// The task's result: whether it reported a terminal status itself (completed or failed).
template <class Model>
async::Task<bool> run_download_task(DownloadTaskParams<Model> p) {
  // Every exit but the lost start signal and a cancel reports one status first.
  auto cleanup = [&]() -> async::Task<void> {
    auto remove = [path = p.temp_path] {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    };
    (void)co_await detail::on_blocking_pool<void>(std::move(remove));
    co_await p.registry.finish(p.key, p.id);
  };
  auto fail = [&](std::string message) -> async::Task<bool> {
    p.runtime->emit_progress(p.model, DownloadStatus::failed(std::move(message)));
    co_await cleanup();
    co_return true;
  };

  auto started = co_await p.start.recv();
  if (!started) {
    co_await cleanup();
    co_return false;
  }
  auto stale = [destination = p.destination, keep = p.temp_path] { remove_stale_partial_files(destination, keep); };
  (void)co_await detail::on_blocking_pool<void>(std::move(stale));

  // Named before the await (g++ 12 and temporaries in a co_await expression).
  auto on_progress = DownloadProgressReporter<Model>(p.runtime, p.model).callback();
  auto options = p.options;
  options.max_bytes = download_size(p.model);
  auto downloaded = co_await file::download_file(p.url, p.temp_path, std::move(on_progress), p.cancel, std::move(options));
  if (!downloaded) {
    const auto message = download_error_message(downloaded.error());
    if (!message) {
      co_await cleanup();
      co_return false;
    }
    co_return co_await fail(*message);
  }

  if (const auto expected = download_checksum(p.model)) {
    auto crc_job = [path = p.temp_path] { return file::compute_file_crc32(path); };
    auto failure = co_await detail::verify_digest(std::move(crc_job), *expected, "model_download_checksum_mismatch");
    if (failure) co_return co_await fail(std::move(*failure));
  }
  if (const auto expected = download_sha256(p.model)) {
    auto sha_job = [path = p.temp_path] { return file::compute_file_sha256(path); };
    auto failure = co_await detail::verify_digest(std::move(sha_job), *expected, "model_download_sha256_mismatch");
    if (failure) co_return co_await fail(std::move(*failure));
  }

  auto finalize_job = [model = p.model, path = p.temp_path, dir = p.models_dir] {
    return finalize_download(model, path, dir);
  };
  auto finalized = co_await detail::on_blocking_pool<std::expected<void, ModelDownloaderError>>(std::move(finalize_job));
  if (!finalized) {
    detail::log_task_error("model_finalize_join_error", {{"error", finalized.error().to_string()}});
    co_return co_await fail("Finalization interrupted: " + finalized.error().to_string());
  }
  if (!*finalized) {
    const auto text = finalized->error().to_string();
    detail::log_task_error("model_finalize_error", {{"error", text}});
    co_return co_await fail("Failed to finalize model: " + text);
  }

  if (download_is_archive(p.model)) {
    auto remove = [path = p.temp_path] {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    };
    (void)co_await detail::on_blocking_pool<void>(std::move(remove));
  } else {
    auto promote_job = [from = p.temp_path, to = p.destination] { return detail::promote(from, to); };
    auto promoted = co_await detail::on_blocking_pool<std::error_code>(std::move(promote_job));
    const std::string error = !promoted ? promoted.error().to_string() : promoted->message();
    if (!promoted || *promoted) {
      detail::log_task_error("model_download_promote_error", {{"error", error}});
      co_return co_await fail("Failed to move model file: " + error);
    }
  }

  p.runtime->emit_progress(p.model, DownloadStatus::completed());
  co_await p.registry.finish(p.key, p.id);
  co_return true;
}

}  // namespace model_downloader
