#include "engines.hpp"

#include <async/select.hpp>
#include <base/log.hpp>

namespace local_stt_plugin {

namespace {

constexpr std::string_view kTarget = "local_stt";

using model_downloader::DownloadStatus;

// What one watcher asks and says; the two engines differ only here.
struct WatcherTexts {
  std::string default_failure;
  std::string timed_out;
  std::string failure_event;
  std::string timed_out_event;
  std::optional<std::string> model_field;  // the Sorvel model's key, logged with the events
};

using StatusQuery = std::function<std::expected<EngineModelStatus, std::string>()>;

DownloadStatus status_of(const std::expected<std::expected<EngineModelStatus, std::string>, async::JoinError>& outcome,
                         const WatcherTexts& texts) {
  if (!outcome) return DownloadStatus::failed(outcome.error().to_string());
  if (!*outcome) return DownloadStatus::failed(outcome->error());
  const auto& report = **outcome;
  if (report.status == "ready") return DownloadStatus::completed();
  if (report.status == "error") return DownloadStatus::failed(report.message.value_or(texts.default_failure));
  return DownloadStatus::downloading(report.percent.value_or(0));
}

void log_failure(const WatcherTexts& texts, const std::string& error) {
  if (texts.model_field) base::log::error(kTarget, texts.failure_event, {{"model", *texts.model_field}, {"error", error}});
  else base::log::error(kTarget, texts.failure_event, {{"error", error}});
}

async::Task<void> watch(ProgressEmitter emitter, local_model::LocalModel model, StatusQuery query, WatcherTexts texts,
                        DownloadPollerGuard guard) {
  auto emit = [&](DownloadStatus status) { emitter(DownloadProgressPayload{model, std::move(status)}); };
  for (int cycle = 0;; ++cycle) {
    if (cycle >= kWatcherCycles) {
      if (texts.model_field) base::log::error(kTarget, texts.timed_out_event, {{"model", *texts.model_field}});
      else base::log::error(kTarget, texts.timed_out_event);
      emit(DownloadStatus::failed(texts.timed_out));
      co_return;
    }
    if (guard.is_cancelled()) co_return;
    auto permit = co_await guard.acquire_permit();
    if (!permit) co_return;
    auto job = [query, permit = std::move(*permit)]() mutable {
      auto report = query();
      permit.release();
      return report;
    };
    auto handle = async::spawn_blocking(std::move(job));
    auto outcome = co_await handle.join();
    if (guard.is_cancelled()) co_return;
    auto status = status_of(outcome, texts);
    if (status.is_failed()) log_failure(texts, status.failure());
    const bool last = !status.is_downloading();
    emit(std::move(status));
    if (last) co_return;
    auto token = guard.token();
    auto paused = co_await async::select(token.cancelled(), async::sleep(kWatcherPause));
    if (paused.index() == 0) co_return;
  }
}

}  // namespace

async::Task<Result<EngineModelStatus>> sorvel_model_status(const LocalSttConfig& config, transcribe_sorvel::SorvelModel model) {
  auto job = [engine = config.sorvel, model] { return engine->download_status(model); };
  co_return co_await engine_call<EngineModelStatus>(std::move(job), &LocalSttError::server_start_failed);
}

async::Task<Result<std::string>> apple_speech_model_identifier(const LocalSttConfig& config) {
  auto job = [engine = config.apple_speech] { return engine->model_identifier(); };
  co_return co_await engine_call<std::string>(std::move(job), &LocalSttError::server_start_failed);
}

async::Task<Result<EngineModelStatus>> apple_speech_model_status(const LocalSttConfig& config) {
  auto identifier = co_await apple_speech_model_identifier(config);
  if (!identifier) co_return std::unexpected(std::move(identifier.error()));
  auto job = [engine = config.apple_speech, id = std::move(*identifier)] { return engine->asset_status(id); };
  co_return co_await engine_call<EngineModelStatus>(std::move(job), &LocalSttError::server_start_failed);
}

ProgressEmitter app_progress_emitter(host::AppHandle app) {
  return [app = std::move(app)](DownloadProgressPayload payload) { app.emit(download_progress_event, payload); };
}

async::Task<void> sorvel_download_watcher(ProgressEmitter emit, LocalSttConfig config, local_model::LocalModel model,
                                          transcribe_sorvel::SorvelModel engine_model, DownloadPollerGuard guard) {
  StatusQuery query = [engine = config.sorvel, engine_model]() -> std::expected<EngineModelStatus, std::string> {
    auto report = engine->download_status(engine_model);
    if (!report) return std::unexpected(report.error().to_string());
    return *report;
  };
  WatcherTexts texts{"Sorvel model download failed", "Sorvel model download timed out", "sorvel_model_download_failed",
                     "sorvel_model_download_timed_out", std::string(transcribe_sorvel::sorvel_model_id(engine_model))};
  co_await watch(std::move(emit), model, std::move(query), std::move(texts), std::move(guard));
}

async::Task<void> apple_speech_install_watcher(ProgressEmitter emit, LocalSttConfig config, local_model::LocalModel model,
                                               std::string identifier, DownloadPollerGuard guard) {
  StatusQuery query = [engine = config.apple_speech, identifier]() -> std::expected<EngineModelStatus, std::string> {
    auto report = engine->asset_status(identifier);
    if (!report) return std::unexpected(report.error().to_string());
    return *report;
  };
  WatcherTexts texts{"Apple Speech asset install failed", "Apple Speech asset install timed out",
                     "apple_speech_asset_install_failed", "apple_speech_asset_install_timed_out", std::nullopt};
  co_await watch(std::move(emit), model, std::move(query), std::move(texts), std::move(guard));
}

}  // namespace local_stt_plugin
