#include "local-stt-plugin/plugin.hpp"

#include "server/stt_supervisor.hpp"

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <host/call.hpp>
#include <host/schema_types.hpp>
#include <json/json.hpp>
#include <async/mpsc.hpp>

#include <fstream>

// How the plugin's types reach the front end's bindings.
#define LOCAL_STT_DESCRIBE_RECORD(NS, T)                                                                      \
  template <>                                                                                                 \
  struct host::Describe<NS::T> {                                                                              \
    static host::TypeDesc describe(host::TypeRegistry& types) { return host::describe_record<NS::T>(types); } \
  };
LOCAL_STT_DESCRIBE_RECORD(local_stt_core, ServerInfo)
LOCAL_STT_DESCRIBE_RECORD(local_stt_core, SttModelInfo)
LOCAL_STT_DESCRIBE_RECORD(local_stt_plugin, CustomSttModelInfo)
LOCAL_STT_DESCRIBE_RECORD(local_stt_plugin, DownloadProgressPayload)
#undef LOCAL_STT_DESCRIBE_RECORD

namespace local_stt_plugin {
namespace {

template <class E, std::size_t N>
std::vector<std::string> names_of(const std::array<E, N>& values) {
  std::vector<std::string> out;
  for (const auto& value : values) out.push_back(nlohmann::json::parse(json::to_text(value)).template get<std::string>());
  return out;
}

}  // namespace
}  // namespace local_stt_plugin

#define LOCAL_STT_DESCRIBE_ENUM(TYPE, NAME, VALUES)                                      \
  template <>                                                                            \
  struct host::Describe<TYPE> {                                                          \
    static host::TypeDesc describe(host::TypeRegistry& types) {                          \
      return types.add({NAME, host::StringEnum{VALUES}, ""});                            \
    }                                                                                    \
  };
LOCAL_STT_DESCRIBE_ENUM(local_stt_core::ServerType, "ServerType", (std::vector<std::string>{"internal", "external"}))
LOCAL_STT_DESCRIBE_ENUM(local_stt_core::ServerStatus, "ServerStatus", (std::vector<std::string>{"unreachable", "loading", "ready"}))
LOCAL_STT_DESCRIBE_ENUM(local_stt_core::SttModelType, "SttModelType",
                        (std::vector<std::string>{"sorvel", "appleSpeech", "whispercpp", "argmax"}))
LOCAL_STT_DESCRIBE_ENUM(local_stt_plugin::CustomSttModelFormat, "CustomSttModelFormat", (std::vector<std::string>{"ggml"}))
LOCAL_STT_DESCRIBE_ENUM(whisper_local_model::WhisperModel, "WhisperModel",
                        local_stt_plugin::names_of(whisper_local_model::kAllWhisperModels))
#undef LOCAL_STT_DESCRIBE_ENUM

// The model's id string, of any kind.
template <>
struct host::Describe<local_model::LocalModel> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using local_stt_plugin::names_of;
    std::vector<std::string> ids = names_of(transcribe_sorvel::kAllSorvelModels);
    ids.push_back("apple-speech");
    for (auto& id : names_of(whisper_local_model::kAllWhisperModels)) ids.push_back(id);
    for (auto& id : names_of(am::kAllAmModels)) ids.push_back(id);
    for (auto& id : names_of(local_model::kAllModels)) ids.push_back(id);
    return types.add({"LocalModel", host::StringEnum{std::move(ids)}, "A local model, by its id."});
  }
};

// {"downloading": percent} | "completed" | {"failed": text}.
template <>
struct host::Describe<model_downloader::DownloadStatus> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"DownloadStatus", host::Alias{host::TypeDesc::of(host::TypeDesc::Kind::json)},
                      "{\"downloading\": percent} | \"completed\" | {\"failed\": text}"});
  }
};

namespace local_stt_plugin {

using local_model::LocalModel;
using local_stt_core::ServerInfo;
using local_stt_core::ServerType;
using model_downloader::DownloadStatus;

namespace {

template <class T>
using Answer = std::expected<T, std::string>;

// The model downloader's side of the plugin: the models base directory and the progress event. It
// holds no handle of the application (whose state holds it): statuses go through a channel to a task
// that emits them, in order, and that lets go of the handle when the runtime shuts down.
class LocalSttDownloadRuntime final : public model_downloader::ModelDownloaderRuntime<LocalModel> {
 public:
  LocalSttDownloadRuntime(std::string identifier, async::MpscSender<DownloadProgressPayload> events)
      : identifier_(std::move(identifier)), events_(std::move(events)) {}
  std::expected<std::filesystem::path, model_downloader::ModelDownloaderError> models_dir() override {
    return models_base_dir(identifier_);
  }
  void emit_progress(const LocalModel& model, DownloadStatus status) override {
    (void)events_.try_send(DownloadProgressPayload{model, std::move(status)});
  }

 private:
  std::string identifier_;
  async::MpscSender<DownloadProgressPayload> events_;
};

async::Task<void> relay_progress(host::AppHandle app, async::MpscReceiver<DownloadProgressPayload> events) {
  while (auto payload = co_await events.recv()) app.emit(download_progress_event, *payload);
}

template <class T>
Answer<T> answer(Result<T> result) {
  if (!result) return std::unexpected(result.error().to_string());
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

std::string path_text(const std::filesystem::path& path) { return base::to_valid_utf8(path.native()); }

// A user's model file, where a server could take one: a whisper.cpp file by its "ggml" magic; a GGUF
// file is refused by name.
Result<CustomSttModelInfo> inspect_model_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return std::unexpected(LocalSttError::with_text(LocalSttError::Kind::InvalidModelPath, "not a file: " + path_text(path)));
  char magic[4] = {};
  std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
  const std::string_view head(magic, sizeof magic);
  if (head == "GGUF") return std::unexpected(LocalSttError::of(LocalSttError::Kind::GgufModelUnsupported));
  if (head != "lmgg" && head != "ggjt" && head != "ggml")
    return std::unexpected(LocalSttError::with_text(LocalSttError::Kind::InvalidModelPath, "not a whisper.cpp model: " + path_text(path)));
  const auto size = std::filesystem::file_size(path, error);
  return CustomSttModelInfo{path_text(path), path_text(path.stem()), error ? 0 : size, CustomSttModelFormat::Ggml};
}

}  // namespace

host::Plugin local_stt_plugin_init(LocalSttOptions options) {
  auto config = std::make_shared<LocalSttConfig>();
  config->on_device_supported = options.on_device_supported;
  config->sorvel = options.sorvel ? options.sorvel
                                  : std::shared_ptr<transcribe_sorvel::SorvelEngine>(&transcribe_sorvel::platform_sorvel_engine(),
                                                                                     [](auto*) {});
  config->apple_speech = options.apple_speech
                             ? options.apple_speech
                             : std::shared_ptr<transcribe_speechanalyzer::AppleSpeechEngine>(
                                   &transcribe_speechanalyzer::platform_apple_speech_engine(), [](auto*) {});
  config->sidecar_dir = options.sidecar_dir;

  host::Plugin plugin;
  plugin.name = "local-stt";
  plugin.setup = [config, root = options.root_supervisor](host::AppHandle app) -> std::expected<void, host::Error> {
    auto [events, relayed] = async::mpsc_unbounded<DownloadProgressPayload>();
    async::spawn(app.executor(), relay_progress(app, std::move(relayed))).detach();
    auto runtime = std::make_shared<LocalSttDownloadRuntime>(app.config().identifier, std::move(events));
    auto inner = std::make_shared<State>(State{std::nullopt, LocalModelDownloads(runtime), DownloadPollers{}, std::nullopt, std::nullopt});
    LocalSttState state{std::make_shared<async::Mutex>(), inner, config};
    app.manage(state);
    async::spawn(app.executor(), spawn_stt_supervisor(root, state)).detach();
    return {};
  };
  auto& commands = plugin.commands;
  commands
      .add("models_dir", {},
           [](const host::Call& call) -> host::Task<Answer<std::string>> {
             LocalSttPluginExt ext(call.app);
             auto dir = ext.models_dir();
             if (!dir) co_return std::unexpected(dir.error().to_string());
             co_return path_text(*dir);
           },
           "The directory of the local speech models.")
      .add("sorvel_model_dir", {"model"},
           [](const host::Call& call, LocalModel model) -> host::Task<Answer<std::string>> {
             LocalSttPluginExt ext(call.app);
             auto dir = co_await ext.sorvel_model_dir(model);
             if (!dir) co_return std::unexpected(dir.error().to_string());
             co_return path_text(*dir);
           },
           "Where the on-device engine keeps a Sorvel model.")
      .add("is_model_downloaded", {"model"},
           [](const host::Call& call, LocalModel model) -> host::Task<Answer<bool>> {
             LocalSttPluginExt ext(call.app);
             co_return answer(co_await ext.is_model_downloaded(model));
           },
           "Whether the model is on disk (or ready in its engine).")
      .add("is_model_downloading", {"model"},
           [](const host::Call& call, LocalModel model) -> host::Task<Answer<bool>> {
             LocalSttPluginExt ext(call.app);
             co_return answer(co_await ext.is_model_downloading(model));
           },
           "Whether the model is being downloaded.")
      .add("download_model", {"model"},
           [](const host::Call& call, LocalModel model) -> host::Task<Answer<std::nullptr_t>> {
             LocalSttPluginExt ext(call.app);
             auto started = co_await ext.download_model(model);
             if (!started) co_return std::unexpected(started.error().to_string());
             co_return nullptr;
           },
           "Starts the model's download; progress comes as the download-progress-payload event.")
      .add("cancel_download", {"model"},
           [](const host::Call& call, LocalModel model) -> host::Task<Answer<bool>> {
             LocalSttPluginExt ext(call.app);
             co_return answer(co_await ext.cancel_download(model));
           },
           "Cancels the model's download: true when a file download was in flight.")
      .add("delete_model", {"model"},
           [](const host::Call& call, LocalModel model) -> host::Task<Answer<std::nullptr_t>> {
             LocalSttPluginExt ext(call.app);
             auto deleted = co_await ext.delete_model(model);
             if (!deleted) co_return std::unexpected(deleted.error().to_string());
             co_return nullptr;
           },
           "Deletes a downloaded model (a download of it in flight is cancelled first).")
      .add("get_server_for_model", {"model"},
           [](const host::Call& call, LocalModel model) -> host::Task<Answer<std::optional<ServerInfo>>> {
             LocalSttPluginExt ext(call.app);
             co_return answer(co_await ext.get_server_for_model(model));
           },
           "The server that serves the model, if any.")
      .add("get_servers", {},
           [](const host::Call& call) -> host::Task<Answer<std::map<std::string, ServerInfo>>> {
             LocalSttPluginExt ext(call.app);
             co_return answer(co_await ext.get_servers());
           },
           "Each kind of local server and how it stands.")
      .add("start_server", {"model"},
           [](const host::Call& call, LocalModel model) -> host::Task<Answer<std::string>> {
             LocalSttPluginExt ext(call.app);
             co_return answer(co_await ext.start_server(model));
           },
           "Makes sure a server for the model runs; its address.")
      .add("stop_server", {"server_type"},
           [](const host::Call& call, std::optional<ServerType> type) -> host::Task<Answer<bool>> {
             LocalSttPluginExt ext(call.app);
             co_return answer(co_await ext.stop_server(type));
           },
           "Stops the servers of the kind (both when none is given).")
      .add("list_supported_models", {},
           [](const host::Call& call) -> host::Task<std::vector<local_stt_core::SttModelInfo>> {
             co_return local_stt_core::stt_catalogue(call.app.state<LocalSttState>().config->on_device_supported);
           },
           "The on-device speech models offered here.")
      .add("inspect_custom_model_path", {"path"},
           [](const host::Call& call, std::string path) -> host::Task<Answer<CustomSttModelInfo>> {
             if (!call.app.state<LocalSttState>().config->on_device_supported)
               co_return std::unexpected(LocalSttError::unsupported_platform().to_string());
             auto job = [path = std::filesystem::path(path)] { return inspect_model_file(path); };
             auto handle = async::spawn_blocking(std::move(job));
             auto inspected = co_await handle.join();
             if (!inspected) co_return std::unexpected(LocalSttError::server_start_failed(inspected.error().to_string()).to_string());
             co_return answer(std::move(*inspected));
           },
           "What a model file the user picked is.")
      .add("start_server_for_path", {"path"},
           [](const host::Call& call, std::string path) -> host::Task<Answer<std::string>> {
             LocalSttPluginExt ext(call.app);
             co_return answer(co_await ext.start_server_for_path(std::move(path)));
           },
           "Starts a server for a model file.")
      .event(download_progress_event)
      .type<whisper_local_model::WhisperModel>();
  return plugin;
}

}  // namespace local_stt_plugin
