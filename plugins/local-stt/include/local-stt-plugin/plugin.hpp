#pragma once
// The `local-stt` plugin: the front end's door to local speech models (where they live, which are
// offered, their downloads with progress events, cancel and delete) and to the local speech servers
// (the external speech server program under the plugin's own supervisor, the two on-device engines).
//
// Every operation that takes a model stands behind a gate fixed at build time: on-device transcription
// exists only on macOS on Apple Silicon, so on this platform the gate is closed and those operations
// refuse ("On-device transcription is only available on Apple Silicon"; "Internal server only supports
// Whisper models" for a language model). `models_dir`, `list_supported_models` ([]), `get_servers` and
// `stop_server` work; `sorvel_model_dir` fails with the engine's text. Tests open the gate through the
// options to run the whole flow over in-process engines, a loopback model host and a fake server
// program; the application never does.
#include "local-stt-plugin/download_pollers.hpp"
#include "local-stt-plugin/error.hpp"
#include "local-stt-plugin/server.hpp"
#include "local-stt-plugin/types.hpp"

#include <actor/actor_ref.hpp>
#include <actor/cell.hpp>
#include <async/mutex.hpp>
#include <host/plugin.hpp>
#include <local-model/local_model.hpp>
#include <local-stt-core/catalogue.hpp>
#include <local-stt-core/server.hpp>
#include <model-downloader/manager.hpp>
#include <supervisor/dynamic_supervisor.hpp>
#include <transcribe-sorvel/engine.hpp>
#include <transcribe-speechanalyzer/engine.hpp>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace local_stt_plugin {

// The build-time gate: open only for builds that target macOS on Apple Silicon.
#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr bool kOnDeviceTranscriptionSupported = true;
#else
inline constexpr bool kOnDeviceTranscriptionSupported = false;
#endif

inline constexpr const char* kSidecarProgram = "velmor-sidecar-stt";

struct LocalSttOptions {
  // The root supervisor of the actor tree; the plugin's supervisor "stt_supervisor" is linked under it.
  std::optional<actor::ActorCell> root_supervisor;
  // The gate. Only tests set it against the build.
  bool on_device_supported = kOnDeviceTranscriptionSupported;
  // The on-device engines; none: this platform's, which refuse.
  std::shared_ptr<transcribe_sorvel::SorvelEngine> sorvel;
  std::shared_ptr<transcribe_speechanalyzer::AppleSpeechEngine> apple_speech;
  // Where the speech server program is looked up; none: the directory of the executable.
  std::optional<std::filesystem::path> sidecar_dir;
};

using LocalModelDownloads = model_downloader::ModelDownloadManager<local_model::LocalModel>;
using SupervisorRef = actor::ActorRef<supervisor::DynamicSupervisorMsg>;

struct State {
  std::optional<std::string> am_api_key;  // nothing in the plugin sets it
  LocalModelDownloads download_manager;
  DownloadPollers download_pollers;
  std::optional<SupervisorRef> supervisor;
  std::optional<actor::JoinHandle> supervisor_task;
};

// What set-up fixes for the life of the application.
struct LocalSttConfig {
  bool on_device_supported = false;
  std::shared_ptr<transcribe_sorvel::SorvelEngine> sorvel;
  std::shared_ptr<transcribe_speechanalyzer::AppleSpeechEngine> apple_speech;
  std::optional<std::filesystem::path> sidecar_dir;
};

// The managed state: `State` behind one async mutex, held only to copy a handle or a value out.
struct LocalSttState {
  std::shared_ptr<async::Mutex> lock = std::make_shared<async::Mutex>();
  std::shared_ptr<State> inner;
  std::shared_ptr<const LocalSttConfig> config;
};

host::Plugin local_stt_plugin_init(LocalSttOptions options = {});

template <class T>
using Result = std::expected<T, LocalSttError>;

// The plugin's operations on the application handle, for its commands and for other back-end parts.
// Name the value before awaiting one of its operations (`LocalSttPluginExt ext(app); co_await ext.f()`).
class LocalSttPluginExt {
 public:
  explicit LocalSttPluginExt(host::AppHandle app) : app_(std::move(app)) {}

  // <app data>/models/stt; the I/O error when no data folder is known (never a relative path).
  Result<std::filesystem::path> models_dir() const;
  async::Task<Result<std::filesystem::path>> sorvel_model_dir(local_model::LocalModel model) const;
  async::Task<Result<SupervisorRef>> get_supervisor() const;
  async::Task<DownloadPollers> get_download_pollers() const;
  async::Task<Result<bool>> is_model_downloaded(local_model::LocalModel model) const;
  async::Task<Result<std::string>> start_server_for_path(std::filesystem::path path) const;
  async::Task<Result<std::string>> start_server(local_model::LocalModel model) const;
  async::Task<Result<bool>> stop_server(std::optional<local_stt_core::ServerType> type) const;
  async::Task<Result<std::optional<local_stt_core::ServerInfo>>> get_server_for_model(local_model::LocalModel model) const;
  async::Task<Result<std::map<std::string, local_stt_core::ServerInfo>>> get_servers() const;
  async::Task<Result<void>> download_model(local_model::LocalModel model) const;
  async::Task<Result<bool>> cancel_download(local_model::LocalModel model) const;
  async::Task<Result<bool>> is_model_downloading(local_model::LocalModel model) const;
  async::Task<Result<void>> delete_model(local_model::LocalModel model) const;

 private:
  const LocalSttState& state() const;
  async::Task<LocalModelDownloads> download_manager() const;
  host::AppHandle app_;
};

// <app data>/models: the application data directory (the roaming data folder joined with the bundle
// identifier, created) joined with "models", else the roaming data folder joined with "models";
// the I/O error when neither is known or valid text.
std::expected<std::filesystem::path, model_downloader::ModelDownloaderError> models_base_dir(const host::AppHandle& app);
// The same for the application of that bundle identifier.
std::expected<std::filesystem::path, model_downloader::ModelDownloaderError> models_base_dir(const std::string& identifier);

// The gate in front of every model operation: a language model is refused with
// UnsupportedModelType, any other model with UnsupportedPlatform while the gate is closed.
Result<void> model_gate(const local_model::LocalModel& model, bool on_device_supported);

}  // namespace local_stt_plugin
