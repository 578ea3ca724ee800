#include "local-llm-plugin/plugin.hpp"

#include <base/log.hpp>
#include <host/call.hpp>
#include <host/schema_types.hpp>
#include <local-llm-core/errors.hpp>
#include <platform/dirs.hpp>
#include <settings-plugin/plugin.hpp>
#include <storage/private_files.hpp>

#include <system_error>

namespace local_llm_plugin {

struct FoundationModelRequest {
  std::string request_id;
  std::string instructions;
  std::string prompt;
  std::optional<std::uint32_t> maximum_response_tokens;
  std::optional<double> temperature;
  bool use_greedy_sampling = false;
};
constexpr auto json_schema(json::tag<FoundationModelRequest>) {
  using R = FoundationModelRequest;
  return json::record<R>("FoundationModelRequest", json::field("requestId", &R::request_id),
                         json::field("instructions", &R::instructions), json::field("prompt", &R::prompt),
                         json::field("maximumResponseTokens", &R::maximum_response_tokens),
                         json::field("temperature", &R::temperature),
                         json::field("useGreedySampling", &R::use_greedy_sampling));
}

struct FoundationModelResponse {
  std::string text;
};
constexpr auto json_schema(json::tag<FoundationModelResponse>) {
  return json::record<FoundationModelResponse>("FoundationModelResponse", json::field("text", &FoundationModelResponse::text));
}

struct FoundationModelAvailability {
  std::string status;
  std::optional<std::string> reason;
};
constexpr auto json_schema(json::tag<FoundationModelAvailability>) {
  using A = FoundationModelAvailability;
  return json::record<A>("FoundationModelAvailability", json::field("status", &A::status), json::field("reason", &A::reason));
}

}  // namespace local_llm_plugin

#define LOCAL_LLM_DESCRIBE_RECORD(NS, T)                                                                               \
  template <>                                                                                                          \
  struct host::Describe<NS::T> {                                                                                       \
    static host::TypeDesc describe(host::TypeRegistry& types) { return host::describe_record<NS::T>(types); }          \
  };
LOCAL_LLM_DESCRIBE_RECORD(local_model, ModelInfo)
LOCAL_LLM_DESCRIBE_RECORD(local_model, CustomModelInfo)
LOCAL_LLM_DESCRIBE_RECORD(local_llm_plugin, FoundationModelRequest)
LOCAL_LLM_DESCRIBE_RECORD(local_llm_plugin, FoundationModelResponse)
LOCAL_LLM_DESCRIBE_RECORD(local_llm_plugin, FoundationModelAvailability)
#undef LOCAL_LLM_DESCRIBE_RECORD
template <>
struct host::Describe<local_model::GgufLlmModel> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"GgufLlmModel", host::StringEnum{{"Llama3p2_3bQ4", "Gemma3_4bQ4", "CorvaneLLM"}}, ""});
  }
};

namespace local_llm_plugin {

using model_downloader::DownloadStatus;
using model_downloader::ModelDownloaderError;
using local_llm_core::LocalLlmError;
using local_model::GgufLlmModel;

std::expected<std::filesystem::path, ModelDownloaderError> models_base_dir(const host::AppHandle& app) {
  if (auto global = settings_plugin::app_global_base(app)) return *global / "models";
  if (auto data = platform::roaming_app_data_dir()) return *data / "models";
  return std::unexpected(ModelDownloaderError::from_io(std::make_error_code(std::errc::no_such_file_or_directory)));
}

std::expected<std::filesystem::path, ModelDownloaderError> llm_model_dir(const host::AppHandle& app) {
  auto base = models_base_dir(app);
  if (!base) return base;
  return *base / "llm";
}

void ProgressChannels::enter(const std::string& key, host::Channel channel) {
  std::lock_guard lock(mutex_);
  auto [at, inserted] = channels_.try_emplace(key, channel);
  if (!inserted) {
    (void)at->second.send(-1);
    at->second = std::move(channel);
  }
}

void ProgressChannels::relay(const std::string& key, const DownloadStatus& status) {
  const int value = status.is_downloading() ? status.percent() : status.is_failed() ? -1 : 100;
  std::lock_guard lock(mutex_);
  auto at = channels_.find(key);
  if (at == channels_.end()) return;
  const bool sent = at->second.send(value).has_value();
  if (!sent || !status.is_downloading()) channels_.erase(at);
}

void ProgressChannels::fail(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto at = channels_.find(key);
  if (at == channels_.end()) return;
  (void)at->second.send(-1);
  channels_.erase(at);
}

namespace {

// The downloader's side of the plugin: the models directory and the progress relay. The directory is
// resolved at set-up (the global base is fixed for the process), so that the runtime, which the
// application's state holds, holds no handle of the application.
class LocalLlmRuntime final : public model_downloader::ModelDownloaderRuntime<GgufLlmModel> {
 public:
  LocalLlmRuntime(std::expected<std::filesystem::path, ModelDownloaderError> models_dir,
                  std::shared_ptr<ProgressChannels> channels)
      : models_dir_(std::move(models_dir)), channels_(std::move(channels)) {}
  std::expected<std::filesystem::path, ModelDownloaderError> models_dir() override { return models_dir_; }
  void emit_progress(const GgufLlmModel& model, DownloadStatus status) override {
    channels_->relay(local_model::download_key(model), status);
  }

 private:
  std::expected<std::filesystem::path, ModelDownloaderError> models_dir_;
  std::shared_ptr<ProgressChannels> channels_;
};

struct Downloads {
  GgufDownloads manager;
  std::shared_ptr<ProgressChannels> channels;
};

// The manager and the channel map, copied under the state's lock (never held while waiting).
host::Task<Downloads> downloads_of(const host::Call& call) {
  auto state = call.app.state<LocalLlmState>();
  auto guard = co_await state.lock->lock();
  co_return Downloads{*state.inner->downloads, state.inner->channels};
}

template <class T>
std::expected<T, std::string> as_command_result(std::expected<T, ModelDownloaderError>&& result) {
  if (!result) return std::unexpected(LocalLlmError::from(std::move(result.error())).to_string());
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

}  // namespace

void move_legacy_model_files(const std::filesystem::path& global_base, const std::filesystem::path& llm_dir) {
  if (storage::create_private_directories(llm_dir)) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(global_base, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    if (entry.path().extension() != ".gguf") continue;
    // Only regular files move (no directories, no links), and never onto a file that already has a
    // catalogue model's exact size: that one is a verified download and wins over a stale copy.
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
    const auto target = llm_dir / entry.path().filename();
    std::error_code size_ec;
    const auto existing = std::filesystem::file_size(target, size_ec);
    bool verified_target = false;
    if (!size_ec) {
      for (auto model : local_model::kAllModels) {
        const auto& d = local_model::descriptor(model);
        verified_target = verified_target || (target.filename() == d.file_name && existing == d.size_bytes);
      }
    }
    if (verified_target) continue;
    std::error_code rename_ec;
    std::filesystem::rename(entry.path(), target, rename_ec);
  }
}

std::expected<std::vector<local_model::GgufLlmModel>, std::string> list_downloaded_models(const std::filesystem::path& llm_dir) {
  std::error_code ec;
  if (!std::filesystem::exists(llm_dir, ec) || ec) return std::vector<local_model::GgufLlmModel>{};
  std::filesystem::directory_iterator probe(llm_dir, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<local_model::GgufLlmModel> out;
  for (auto model : local_model::kAllModels) {
    const auto& d = local_model::descriptor(model);
    const auto path = llm_dir / d.file_name;
    std::error_code file_ec;
    if (!std::filesystem::is_regular_file(path, file_ec) || file_ec) continue;
    const auto size = std::filesystem::file_size(path, file_ec);
    if (!file_ec && size == d.size_bytes) out.push_back(model);
  }
  return out;
}

host::Plugin init_local_llm_plugin() {
  host::Plugin plugin;
  plugin.name = "local-llm";
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    auto global = settings_plugin::app_global_base(app);
    if (!global) return std::unexpected(host::Error(global.error().to_string()));
    move_legacy_model_files(*global, *global / "models" / "llm");
    LocalLlmState state;
    state.inner->downloads.emplace(std::make_shared<LocalLlmRuntime>(models_base_dir(app), state.inner->channels));
    app.manage(std::move(state));
    return {};
  };
  plugin.commands
      .add("models_dir", {},
           [](const host::Call& call) -> host::Task<std::expected<std::string, std::string>> {
             auto dir = llm_model_dir(call.app);
             if (!dir) co_return std::unexpected(LocalLlmError::from(dir.error()).to_string());
             co_return dir->string();
           },
           "The directory of the downloaded model files.")
      .add("list_supported_model", {},
           [](const host::Call&) -> host::Task<std::vector<local_model::ModelInfo>> {
             auto models = local_model::supported_models();
             co_return std::vector<local_model::ModelInfo>(models.begin(), models.end());
           },
           "The catalogue of downloadable models.")
      .add("list_downloaded_model", {},
           [](const host::Call& call) -> host::Task<std::expected<std::vector<local_model::GgufLlmModel>, std::string>> {
             auto dir = llm_model_dir(call.app);
             if (!dir) co_return std::unexpected(LocalLlmError::from(dir.error()).to_string());
             co_return list_downloaded_models(*dir);
           },
           "The catalogue models whose file is downloaded (present with its exact size).")
      .add("list_custom_models", {},
           [](const host::Call& call) -> host::Task<std::expected<std::vector<local_model::CustomModelInfo>, std::string>> {
             auto dir = llm_model_dir(call.app);
             if (!dir) co_return std::unexpected(LocalLlmError::from(dir.error()).to_string());
             auto found = local_llm_core::scan_custom_models(*dir);
             if (!found) co_return std::unexpected(LocalLlmError::from(found.error()).to_string());
             co_return std::move(*found);
           },
           "Model files the user brought: none on this platform.")
      .add("download_model", {"model", "channel"},
           [](const host::Call& call, GgufLlmModel model,
              host::Channel channel) -> host::Task<std::expected<std::nullptr_t, std::string>> {
             auto downloads = co_await downloads_of(call);
             const auto key = local_model::download_key(model);
             // A download of the model in flight ends first: its channel gets -1.
             (void)co_await downloads.manager.cancel_download(model);
             downloads.channels->enter(key, std::move(channel));
             auto started = co_await downloads.manager.start_download(model);
             if (!started) {
               downloads.channels->fail(key);
               co_return std::unexpected(LocalLlmError::from(std::move(started.error())).to_string());
             }
             co_return nullptr;
           },
           "Starts downloading a catalogue model; the channel gets 0 to 99, then 100 or -1.")
      .add("cancel_download", {"model"},
           [](const host::Call& call, GgufLlmModel model) -> host::Task<std::expected<bool, std::string>> {
             auto downloads = co_await downloads_of(call);
             co_return co_await downloads.manager.cancel_download(model);
           },
           "Cancels the model's download: true when one was in flight.")
      .add("is_model_downloading", {"model"},
           [](const host::Call& call, GgufLlmModel model) -> host::Task<bool> {
             auto downloads = co_await downloads_of(call);
             co_return co_await downloads.manager.is_downloading(model);
           },
           "Whether the model's download is in flight.")
      .add("is_model_downloaded", {"model"},
           [](const host::Call& call, GgufLlmModel model) -> host::Task<std::expected<bool, std::string>> {
             auto downloads = co_await downloads_of(call);
             auto complete = co_await downloads.manager.is_download_complete(model);
             co_return as_command_result(std::move(complete));
           },
           "Whether the model's file is present at its exact size.")
      .add("delete_model", {"model"},
           [](const host::Call& call, GgufLlmModel model) -> host::Task<std::expected<std::nullptr_t, std::string>> {
             auto downloads = co_await downloads_of(call);
             auto deleted = co_await downloads.manager.delete_downloaded(model);
             if (!deleted) co_return std::unexpected(LocalLlmError::from(std::move(deleted.error())).to_string());
             co_return nullptr;
           },
           "Deletes a downloaded model's file (a download of it in flight is cancelled first).")
      .add("server_url", {},
           [](const host::Call& call) -> host::Task<std::optional<std::string>> {
             auto state = call.app.state<LocalLlmState>();
             auto guard = co_await state.lock->lock();
             co_return state.inner->server;
           },
           "The local model server's address: none on this platform.")
      .add("foundation_model_availability", {},
           [](const host::Call&) -> host::Task<FoundationModelAvailability> {
             co_return FoundationModelAvailability{"unsupported", "unsupported_os"};
           },
           "Whether the operating system's own language model can be used.")
      .add("foundation_model_begin", {"request_id"},
           [](const host::Call&, std::string) -> host::Task<std::nullptr_t> { co_return nullptr; },
           "Announces a generation by its id.")
      .add("foundation_model_cancel", {"request_id"},
           [](const host::Call&, std::string) -> host::Task<std::nullptr_t> { co_return nullptr; },
           "Cancels a generation by its id.")
      .add("foundation_model_generate", {"request"},
           [](const host::Call&, FoundationModelRequest) -> host::Task<std::expected<FoundationModelResponse, std::string>> {
             co_return std::unexpected(std::string("Apple Foundation Models is only available on macOS."));
           },
           "One generation by the operating system's own language model.");
  return plugin;
}

}  // namespace local_llm_plugin
