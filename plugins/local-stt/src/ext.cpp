#include "local-stt-plugin/plugin.hpp"

#include "engines.hpp"
#include "server/stt_supervisor.hpp"

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <platform/dirs.hpp>
#include <storage/private_files.hpp>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <system_error>

namespace local_stt_plugin {

using local_model::LocalModel;
using local_stt_core::ServerInfo;
using local_stt_core::ServerStatus;
using local_stt_core::ServerType;
using model_downloader::ModelDownloaderError;
using transcribe_sorvel::SorvelModel;
using transcribe_speechanalyzer::AppleSpeechModel;

namespace {

bool is_engine_model(const LocalModel& model) {
  return std::holds_alternative<SorvelModel>(model) || std::holds_alternative<AppleSpeechModel>(model);
}

// A free TCP port on 127.0.0.1, found by binding port 0 and closing the socket again.
std::expected<std::uint16_t, std::error_code> find_free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return ntohs(address.sin_port);
}

async::Task<Result<transcribe_speechanalyzer::EngineModelStatus>> engine_model_status(const LocalSttConfig& config,
                                                                                   const LocalModel& model) {
  if (const auto* sorvel = std::get_if<SorvelModel>(&model)) co_return co_await sorvel_model_status(config, *sorvel);
  co_return co_await apple_speech_model_status(config);
}

}  // namespace

std::expected<std::filesystem::path, ModelDownloaderError> models_base_dir(const host::AppHandle& app) {
  return models_base_dir(app.config().identifier);
}

std::expected<std::filesystem::path, ModelDownloaderError> models_base_dir(const std::string& identifier) {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::unexpected(ModelDownloaderError::from_io(std::make_error_code(std::errc::no_such_file_or_directory)));
  const auto data = *roaming / identifier;
  if (!storage::create_private_directories(data) && base::is_valid_utf8(data.native())) return data / "models";
  return *roaming / "models";
}

Result<void> model_gate(const LocalModel& model, bool on_device_supported) {
  if (std::holds_alternative<local_model::GgufLlmModel>(model)) return std::unexpected(LocalSttError::unsupported_model_type());
  if (!on_device_supported) return std::unexpected(LocalSttError::unsupported_platform());
  return {};
}

const LocalSttState& LocalSttPluginExt::state() const { return app_.state<LocalSttState>(); }

async::Task<LocalModelDownloads> LocalSttPluginExt::download_manager() const {
  const auto& st = state();
  auto lock = st.lock;
  auto inner = st.inner;
  auto guard = co_await lock->lock();
  co_return inner->download_manager;
}

Result<std::filesystem::path> LocalSttPluginExt::models_dir() const {
  auto base = models_base_dir(app_);
  if (!base) return std::unexpected(LocalSttError::downloader(std::move(base.error())));
  return *base / "stt";
}

async::Task<Result<std::filesystem::path>> LocalSttPluginExt::sorvel_model_dir(LocalModel model) const {
  const auto* sorvel = std::get_if<SorvelModel>(&model);
  if (!sorvel) co_return std::unexpected(LocalSttError::unsupported_model_type());
  auto job = [engine = state().config->sorvel, sub = *sorvel] { return engine->model_directory(sub); };
  co_return co_await engine_call<std::filesystem::path>(std::move(job), &LocalSttError::server_start_failed);
}

async::Task<Result<SupervisorRef>> LocalSttPluginExt::get_supervisor() const {
  const auto& st = state();
  auto lock = st.lock;
  auto inner = st.inner;
  auto guard = co_await lock->lock();
  if (!inner->supervisor) co_return std::unexpected(LocalSttError::of(LocalSttError::Kind::SupervisorNotFound));
  co_return *inner->supervisor;
}

async::Task<DownloadPollers> LocalSttPluginExt::get_download_pollers() const {
  const auto& st = state();
  auto lock = st.lock;
  auto inner = st.inner;
  auto guard = co_await lock->lock();
  co_return inner->download_pollers;
}

async::Task<Result<bool>> LocalSttPluginExt::is_model_downloaded(LocalModel model) const {
  const auto config = state().config;
  if (auto gate = model_gate(model, config->on_device_supported); !gate) co_return std::unexpected(std::move(gate.error()));
  if (is_engine_model(model)) {
    auto status = co_await engine_model_status(*config, model);
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return status->status == "ready";
  }
  auto manager = co_await download_manager();
  auto complete = co_await manager.is_download_complete(model);
  if (!complete) co_return std::unexpected(LocalSttError::downloader(std::move(complete.error())));
  co_return *complete;
}

async::Task<Result<bool>> LocalSttPluginExt::is_model_downloading(LocalModel model) const {
  const auto config = state().config;
  if (auto gate = model_gate(model, config->on_device_supported); !gate) co_return std::unexpected(std::move(gate.error()));
  if (is_engine_model(model)) {
    auto status = co_await engine_model_status(*config, model);
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return status->status == "downloading";
  }
  auto manager = co_await download_manager();
  co_return co_await manager.is_downloading(model);
}

async::Task<Result<void>> LocalSttPluginExt::download_model(LocalModel model) const {
  const auto config = state().config;
  if (auto gate = model_gate(model, config->on_device_supported); !gate) co_return std::unexpected(std::move(gate.error()));
  if (!is_engine_model(model)) {
    auto manager = co_await download_manager();
    auto started = co_await manager.start_download(model);
    if (!started) co_return std::unexpected(LocalSttError::downloader(std::move(started.error())));
    co_return Result<void>{};
  }
  auto pollers = co_await get_download_pollers();
  auto guard = pollers.register_model(model);
  if (!guard) co_return Result<void>{};  // already followed
  auto permit = co_await guard->acquire_permit();
  if (!permit) co_return Result<void>{};  // cancelled while waiting
  if (const auto* sorvel = std::get_if<SorvelModel>(&model)) {
    auto job = [engine = config->sorvel, sub = *sorvel, permit = std::move(*permit)]() mutable {
      auto requested = engine->download_model(sub);
      permit.release();
      return requested;
    };
    auto requested = co_await engine_call<void>(std::move(job), &LocalSttError::server_start_failed);
    if (!requested) co_return std::unexpected(std::move(requested.error()));
    async::spawn(sorvel_download_watcher(app_progress_emitter(app_), *config, model, *sorvel, std::move(*guard))).detach();
    co_return Result<void>{};
  }
  auto identifier = co_await apple_speech_model_identifier(*config);
  if (!identifier) co_return std::unexpected(std::move(identifier.error()));
  auto job = [engine = config->apple_speech, id = *identifier, permit = std::move(*permit)]() mutable {
    auto requested = engine->install_assets(id);
    permit.release();
    return requested;
  };
  auto requested = co_await engine_call<void>(std::move(job), &LocalSttError::server_start_failed);
  if (!requested) co_return std::unexpected(std::move(requested.error()));
  async::spawn(apple_speech_install_watcher(app_progress_emitter(app_), *config, model, std::move(*identifier), std::move(*guard))).detach();
  co_return Result<void>{};
}

async::Task<Result<bool>> LocalSttPluginExt::cancel_download(LocalModel model) const {
  const auto config = state().config;
  if (auto gate = model_gate(model, config->on_device_supported); !gate) co_return std::unexpected(std::move(gate.error()));
  if (is_engine_model(model)) {
    auto pollers = co_await get_download_pollers();
    (void)pollers.cancel_model(model);
    co_return false;  // the watcher is cancelled all the same
  }
  auto manager = co_await download_manager();
  co_return co_await manager.cancel_download(model);
}

async::Task<Result<void>> LocalSttPluginExt::delete_model(LocalModel model) const {
  const auto config = state().config;
  if (auto gate = model_gate(model, config->on_device_supported); !gate) co_return std::unexpected(std::move(gate.error()));
  if (!is_engine_model(model)) {
    // The downloader cancels a running download of the model first, so that it cannot put the model
    // back when it completes.
    auto manager = co_await download_manager();
    auto deleted = co_await manager.delete_downloaded(model);
    if (!deleted) co_return std::unexpected(LocalSttError::downloader(std::move(deleted.error())));
    co_return Result<void>{};
  }
  auto pollers = co_await get_download_pollers();
  (void)pollers.cancel_model(model);
  if (const auto* sorvel = std::get_if<SorvelModel>(&model)) {
    auto job = [engine = config->sorvel, sub = *sorvel] { return engine->delete_model(sub); };
    co_return co_await engine_call<void>(std::move(job), &LocalSttError::server_stop_failed);
  }
  auto identifier = co_await apple_speech_model_identifier(*config);
  if (!identifier) co_return std::unexpected(std::move(identifier.error()));
  auto job = [engine = config->apple_speech, id = std::move(*identifier)] { return engine->remove_assets(id); };
  co_return co_await engine_call<void>(std::move(job), &LocalSttError::server_stop_failed);
}

async::Task<Result<std::string>> LocalSttPluginExt::start_server_for_path(std::filesystem::path) const {
  // No server takes a model file in this build, with the gate open or closed.
  co_return std::unexpected(LocalSttError::unsupported_platform());
}

async::Task<Result<std::map<std::string, ServerInfo>>> LocalSttPluginExt::get_servers() const {
  auto external = co_await external_server_info();
  std::map<std::string, ServerInfo> servers;
  servers.emplace("internal", local_stt_core::unreachable_server());
  servers.emplace("external", external.value_or(local_stt_core::unreachable_server()));
  co_return servers;
}

async::Task<Result<bool>> LocalSttPluginExt::stop_server(std::optional<ServerType> type) const {
  auto supervisor = co_await get_supervisor();
  if (!supervisor) co_return std::unexpected(std::move(supervisor.error()));
  if (!type) {
    co_await stop_all_stt_servers(*supervisor);
    co_return true;
  }
  auto stopped = co_await stop_stt_server(*supervisor, *type);
  if (!stopped) co_return std::unexpected(LocalSttError::server_stop_failed(stopped.error().to_string()));
  co_return true;
}

async::Task<Result<std::optional<ServerInfo>>> LocalSttPluginExt::get_server_for_model(LocalModel model) const {
  const auto config = state().config;
  if (auto gate = model_gate(model, config->on_device_supported); !gate) co_return std::unexpected(std::move(gate.error()));
  if (is_engine_model(model)) {
    const bool sorvel = std::holds_alternative<SorvelModel>(model);
    auto status = co_await engine_model_status(*config, model);
    if (!status) co_return std::unexpected(std::move(status.error()));
    ServerInfo info{std::nullopt, ServerStatus::Unreachable, model, std::nullopt};
    if (status->status == "ready") {
      info.url = sorvel ? "sorvel://local" : "apple-speech://local";
      info.status = ServerStatus::Ready;
    } else if (status->status == "downloading") {
      info.status = ServerStatus::Loading;
    }
    co_return std::optional<ServerInfo>(std::move(info));
  }
  co_return co_await external_server_info();
}

async::Task<Result<std::string>> LocalSttPluginExt::start_server(LocalModel model) const {
  const auto config = state().config;
  if (auto gate = model_gate(model, config->on_device_supported); !gate) co_return std::unexpected(std::move(gate.error()));
  if (is_engine_model(model)) {
    const bool sorvel = std::holds_alternative<SorvelModel>(model);
    auto status = co_await engine_model_status(*config, model);
    if (!status) co_return std::unexpected(std::move(status.error()));
    if (status->status != "ready") co_return std::unexpected(LocalSttError::of(LocalSttError::Kind::ModelNotDownloaded));
    auto supervisor = co_await get_supervisor();
    if (!supervisor) co_return std::unexpected(std::move(supervisor.error()));
    co_await stop_all_stt_servers(*supervisor);
    co_return std::string(sorvel ? "sorvel://local" : "apple-speech://local");
  }
  // Whisper and Am: reuse the running server when it serves this very model.
  if (auto running = co_await external_server_info(); running && running->model == model) {
    if (!running->url) co_return std::unexpected(LocalSttError::server_start_failed("missing_health_url"));
    co_return *running->url;
  }
  const auto* am_model = std::get_if<am::AmModel>(&model);
  if (am_model) {
    auto downloaded = co_await is_model_downloaded(model);
    if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
    if (!*downloaded) co_return std::unexpected(LocalSttError::of(LocalSttError::Kind::ModelNotDownloaded));
  }
  auto supervisor = co_await get_supervisor();
  if (!supervisor) co_return std::unexpected(std::move(supervisor.error()));
  co_await stop_all_stt_servers(*supervisor);
  if (!am_model) co_return std::unexpected(LocalSttError::unsupported_model_type());
  auto dir = models_dir();
  if (!dir) co_return std::unexpected(std::move(dir.error()));
  std::optional<std::string> api_key;
  {
    const auto& st = state();
    auto lock = st.lock;
    auto inner = st.inner;
    auto guard = co_await lock->lock();
    api_key = inner->am_api_key;
  }
  if (!api_key || api_key->empty()) co_return std::unexpected(LocalSttError::of(LocalSttError::Kind::AmApiKeyNotSet));
  auto port = find_free_port();
  if (!port) co_return std::unexpected(LocalSttError::server_start_failed("failed_to_find_free_port"));
  auto builder = std::make_shared<const SidecarCommandBuilder>(
      [sidecar_dir = config->sidecar_dir]() -> std::expected<SidecarCommand, LocalSttError> {
        auto command = sidecar2_plugin::sidecar(kSidecarProgram, {.lookup_dir = sidecar_dir});
        if (!command) return std::unexpected(LocalSttError::sidecar(std::move(command.error())));
        command->args = {"serve", "--any-token"};
        return std::move(*command);
      });
  ExternalSttArgs args{std::move(api_key), *dir, std::move(builder), *port, *am_model};
  auto spec = external_stt_child_spec(std::move(args));
  auto spawned = co_await supervisor::spawn_child(*supervisor, std::move(spec));
  if (!spawned) co_return std::unexpected(LocalSttError::server_start_failed(spawned.error().to_string()));
  auto info = co_await external_server_info();
  if (!info || !info->url) co_return std::unexpected(LocalSttError::server_start_failed("empty_health"));
  co_return *info->url;
}

}  // namespace local_stt_plugin
