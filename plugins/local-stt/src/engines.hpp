#pragma once
// The plugin's calls into the on-device engines: each runs as a job on the blocking pool, and a
// failure becomes the plugin error the caller names.
#include "local-stt-plugin/plugin.hpp"

#include <transcribe-speechanalyzer/engine.hpp>

#include <string>

namespace local_stt_plugin {

using transcribe_speechanalyzer::EngineModelStatus;

// Runs `job` (returning std::expected<T, E> of an engine error with to_string()) on the blocking
// pool; the engine's text, or the runtime's for a failed job, goes into `wrap`.
template <class T, class Job>
async::Task<Result<T>> engine_call(Job job, LocalSttError (*wrap)(std::string)) {
  auto handle = async::spawn_blocking(std::move(job));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(wrap(joined.error().to_string()));
  if (!*joined) co_return std::unexpected(wrap(joined->error().to_string()));
  if constexpr (std::is_void_v<T>) co_return Result<void>{};
  else co_return std::move(**joined);
}

// The Sorvel engine's status of a model; a failure is ServerStartFailed.
async::Task<Result<EngineModelStatus>> sorvel_model_status(const LocalSttConfig& config, transcribe_sorvel::SorvelModel model);
// The Apple Speech model identifier; a failure is ServerStartFailed.
async::Task<Result<std::string>> apple_speech_model_identifier(const LocalSttConfig& config);
// The Apple Speech asset status of the model; a failure is ServerStartFailed.
async::Task<Result<EngineModelStatus>> apple_speech_model_status(const LocalSttConfig& config);

// Follows an engine-side download until the engine reports it done or failed, the registration is
// cancelled or 7,200 status queries were made; sends each status as the progress event.
// `emit` sends one progress event (the plugin's: to every window).
using ProgressEmitter = std::function<void(DownloadProgressPayload)>;
async::Task<void> sorvel_download_watcher(ProgressEmitter emit, LocalSttConfig config, local_model::LocalModel model,
                                          transcribe_sorvel::SorvelModel engine_model, DownloadPollerGuard guard);
async::Task<void> apple_speech_install_watcher(ProgressEmitter emit, LocalSttConfig config, local_model::LocalModel model,
                                               std::string identifier, DownloadPollerGuard guard);
// The emitter of the application's progress event.
ProgressEmitter app_progress_emitter(host::AppHandle app);

inline constexpr int kWatcherCycles = 7200;
inline constexpr std::chrono::milliseconds kWatcherPause{250};

}  // namespace local_stt_plugin
