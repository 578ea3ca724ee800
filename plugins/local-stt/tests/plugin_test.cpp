#include "support/local_stt_test_app.hpp"

#include "engines.hpp"

#include <async/testing.hpp>
#include <file/crc32.hpp>
#include <platform/child_processes.hpp>
#include <test-support/crc32_forge.hpp>
#include <test-support/loopback_http.hpp>
#include <transcribe-sorvel/fake_engine.hpp>
#include <transcribe-speechanalyzer/fake_engine.hpp>

#include <fstream>

namespace {

using namespace local_stt_testing;
using namespace local_stt_plugin;
using local_model::LocalModel;
using transcribe_speechanalyzer::EngineModelStatus;
using transcribe_sorvel::SorvelModel;
namespace fs = std::filesystem;

const std::string kPlatform = "On-device transcription is only available on Apple Silicon";
const std::string kModelType = "Internal server only supports Whisper models";

TEST(LocalSttErrors, DisplayTexts) {
  using K = LocalSttError::Kind;
  const std::pair<LocalSttError, std::string> cases[] = {
      {LocalSttError::unsupported_platform(), kPlatform},
      {LocalSttError::unsupported_model_type(), kModelType},
      {LocalSttError::server_start_failed("failed_to_find_free_port"), "Server start failed failed_to_find_free_port"},
      {LocalSttError::server_stop_failed("x"), "Server stop failed x"},
      {LocalSttError::with_text(K::ModelDeleteFailed, ""), "Model delete failed: "},
      {LocalSttError::with_text(K::ModelUnpackFailed, "bad"), "Model unpack failed: bad"},
      {LocalSttError::with_text(K::InvalidModelPath, "p"), "Invalid local transcription model: p"},
      {LocalSttError::with_text(K::WhisperModelLoadFailed, "w"), "Could not load the whisper.cpp model: w"},
      {LocalSttError::of(K::GgufModelUnsupported),
       "transcribe.cpp GGUF models are not supported yet. Select a whisper.cpp .bin model instead"},
      {LocalSttError::of(K::ModelNotDownloaded), "Model not downloaded"},
      {LocalSttError::of(K::SupervisorNotFound), "Supervisor not found"},
      {LocalSttError::of(K::AmApiKeyNotSet), "AM API key not set"},
      {LocalSttError::sidecar(SidecarError::binary_not_found()), "Sidecar binary not found"},
      {LocalSttError::sidecar(SidecarError::creation_failed("no")), "Sidecar creation failed: no"},
      {LocalSttError::downloader(model_downloader::ModelDownloaderError::of(
           model_downloader::ModelDownloaderError::Kind::ModelNotDownloaded, "whisper:ggml-tiny-q8_0.bin")),
       "model not downloaded: whisper:ggml-tiny-q8_0.bin"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text) << error.debug_string();
  EXPECT_EQ(LocalSttError::server_start_failed("a").debug_string(), R"(ServerStartFailed("a"))");
  EXPECT_EQ(LocalSttError::of(K::AmApiKeyNotSet).debug_string(), "AmApiKeyNotSet");
}

TEST(LocalSttRecords, PayloadAndCustomModelForms) {
  EXPECT_EQ(json::to_text(DownloadProgressPayload{LocalModel{am::AmModel::ParakeetV2}, model_downloader::DownloadStatus::completed()}),
            R"({"model":"am-parakeet-v2","status":"completed"})");
  EXPECT_EQ(json::to_text(DownloadProgressPayload{LocalModel{whisper_local_model::WhisperModel::QuantizedTiny},
                                                  model_downloader::DownloadStatus::downloading(42)}),
            R"({"model":"QuantizedTiny","status":{"downloading":42}})");
  EXPECT_EQ(json::to_text(CustomSttModelInfo{"/m.bin", "m", 7, CustomSttModelFormat::Ggml}),
            R"({"path":"/m.bin","name":"m","sizeBytes":7,"format":"ggml"})");
}

// With the gate closed (this platform's build), every command's exact answer.
TEST(LocalSttGateClosed, EveryCommand) {
  LocalSttTestApp t;
  // models_dir needs nothing else and creates only the application data directory
  const auto dir = t.call("models_dir")["value"].get<std::string>();
  EXPECT_EQ(dir, t.stt_dir().string());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(t.call("list_supported_models"), resolved(Json::array()));
  const Json unreachable = {{"url", nullptr}, {"status", "unreachable"}, {"model", nullptr}, {"custom_model_path", nullptr}};
  EXPECT_EQ(t.call("get_servers"), resolved({{"internal", unreachable}, {"external", unreachable}}));

  t.wait_for_supervisor();
  EXPECT_EQ(t.call("stop_server", {{"serverType", "external"}}), resolved(true));
  EXPECT_EQ(t.call("stop_server", {{"serverType", nullptr}}), resolved(true));
  EXPECT_EQ(t.call("stop_server"), resolved(true));
  for (Json bad : {Json("External"), Json("both"), Json(1)}) {
    EXPECT_EQ(t.call("stop_server", {{"serverType", bad}})["type"], "reject") << bad;
  }

  EXPECT_EQ(t.call("sorvel_model_dir", {{"model", "sorvel-parakeet-batch"}}),
            rejected("Server start failed Sorvel is only available on macOS Apple Silicon"));
  for (const char* other : {"QuantizedTiny", "apple-speech", "Gemma3_4bQ4"})
    EXPECT_EQ(t.call("sorvel_model_dir", {{"model", other}}), rejected(kModelType)) << other;

  // A file that would count as downloaded changes nothing.
  fs::create_directories(dir);
  std::ofstream(fs::path(dir) / "ggml-tiny-q8_0.bin") << "x";
  for (const char* command : {"is_model_downloaded", "is_model_downloading", "download_model", "cancel_download",
                              "delete_model", "start_server", "get_server_for_model"}) {
    for (const char* model : {"QuantizedTiny", "am-parakeet-v2", "apple-speech", "sorvel-parakeet-batch"})
      EXPECT_EQ(t.call(command, {{"model", model}}), rejected(kPlatform)) << command << " " << model;
    for (const char* model : {"Gemma3_4bQ4", "Llama3p2_3bQ4", "DalmLLM"})
      EXPECT_EQ(t.call(command, {{"model", model}}), rejected(kModelType)) << command << " " << model;
    EXPECT_EQ(t.call(command, {{"model", "bogus"}}),
              rejected(std::string("invalid args `model` for command `") + command +
                       "`: data did not match any variant of untagged enum LocalModel"));
    EXPECT_EQ(t.call(command), rejected(std::string("invalid args `model` for command `") + command + "`: command " + command +
                                        " missing required key model"));
  }
  const std::string whisper_file = (fs::path(dir) / "ggml-tiny-q8_0.bin").string();
  for (const char* command : {"inspect_custom_model_path", "start_server_for_path"}) {
    for (const std::string& path : {std::string(), std::string("/nonexistent"), whisper_file})
      EXPECT_EQ(t.call(command, {{"path", path}}), rejected(kPlatform)) << command << " " << path;
  }
  EXPECT_EQ(t.call("list_supported_models"), resolved(Json::array()));
  EXPECT_TRUE(fs::exists(fs::path(dir) / "ggml-tiny-q8_0.bin"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_TRUE(t.events_now().empty());
  EXPECT_TRUE(platform::ProcessRegistry::process_wide().running().empty());
  EXPECT_EQ(t.call("no_such_command"), Json({{"type", "unhandled"}}));
}

TEST(LocalSttGateClosed, BindingsDescribeTheSurface) {
  auto plugin = local_stt_plugin_init();
  const auto api = plugin.commands.descriptor(plugin.name);
  std::vector<std::string> names;
  for (const auto& command : api.commands) names.push_back(command.name);
  EXPECT_EQ(names, (std::vector<std::string>{"models_dir", "sorvel_model_dir", "is_model_downloaded", "is_model_downloading",
                                             "download_model", "cancel_download", "delete_model", "get_server_for_model",
                                             "get_servers", "start_server", "stop_server", "list_supported_models",
                                             "inspect_custom_model_path", "start_server_for_path"}));
  ASSERT_EQ(api.events.size(), 1u);
  EXPECT_EQ(api.events[0].name, "plugin:local-stt:download-progress-payload");
  bool whisper = false;
  for (const auto& type : plugin.commands.types().types()) whisper = whisper || type.name == "WhisperModel";
  EXPECT_TRUE(whisper);
}

// --- download pollers ---

LocalModel sorvel(SorvelModel m) { return LocalModel{m}; }
const LocalModel kApple{transcribe_speechanalyzer::AppleSpeechModel::AppleSpeech};

TEST(DownloadPollers, OnePerModelAndReleaseBySequence) {
  DownloadPollers pollers;
  auto first = pollers.register_model(kApple);
  ASSERT_TRUE(first);
  EXPECT_FALSE(pollers.register_model(kApple)) << "Apple Speech has a single key";
  EXPECT_TRUE(pollers.cancel_model(kApple));
  EXPECT_TRUE(first->is_cancelled());
  EXPECT_FALSE(pollers.cancel_model(kApple));
  auto second = pollers.register_model(kApple);  // registered again at once after the cancel
  ASSERT_TRUE(second);
  first.reset();  // the old guard leaves the newer entry alone
  EXPECT_TRUE(pollers.is_registered(kApple));
  second.reset();
  EXPECT_FALSE(pollers.is_registered(kApple));
  EXPECT_TRUE(pollers.register_model(kApple));
}

TEST(DownloadPollers, SeventeenthPushesTheOldestOut) {
  async::testing::run_paused([]() -> async::Task<void> {
    DownloadPollers pollers;
    std::vector<DownloadPollerGuard> guards;
    std::vector<LocalModel> models;
    for (auto w : whisper_local_model::kAllWhisperModels) models.push_back(LocalModel{w});
    for (auto a : am::kAllAmModels) models.push_back(LocalModel{a});
    for (auto s : transcribe_sorvel::kAllSorvelModels) models.push_back(LocalModel{s});
    models.push_back(kApple);
    for (auto g : local_model::kAllModels) models.push_back(LocalModel{g});
    EXPECT_GE(models.size(), 17u);
    for (std::size_t i = 0; i < 17; ++i) guards.push_back(std::move(*pollers.register_model(models[i])));
    EXPECT_EQ(pollers.registered(), 16u);
    EXPECT_TRUE(guards[0].is_cancelled());
    EXPECT_FALSE(pollers.is_registered(models[0]));
    EXPECT_FALSE(guards[1].is_cancelled());
    EXPECT_FALSE(co_await guards[0].acquire_permit()) << "a pushed-out poller gets no permit";
    // 16 permits in all; the 17th waits until one comes back, or gives up when cancelled
    std::vector<async::SemaphorePermit> held;
    for (std::size_t i = 1; i < 17; ++i) held.push_back(std::move(*co_await guards[i].acquire_permit()));
    EXPECT_EQ(pollers.available_permits(), 0u);
    auto again = pollers.register_model(models[0]);  // pushes models[1] out
    if (!again) co_return;
    EXPECT_TRUE(guards[1].is_cancelled());
    auto waiting = async::spawn(again->acquire_permit());
    co_await async::sleep(std::chrono::seconds(1));
    EXPECT_FALSE(waiting.is_finished());
    held.pop_back();
    auto got = co_await waiting.join();
    EXPECT_TRUE(got && *got);
    auto cancelled_wait = async::spawn(guards[2].acquire_permit());
    co_await async::sleep(std::chrono::seconds(1));
    EXPECT_TRUE(pollers.cancel_model(models[2]));
    auto none = co_await cancelled_wait.join();
    EXPECT_TRUE(none && !*none);
    if (got && *got) (*got)->release();
    held.clear();
    guards.clear();
    again.reset();
    EXPECT_EQ(pollers.registered(), 0u);
    EXPECT_EQ(pollers.available_permits(), 16u);
  }());
}

// --- watchers ---

struct Emitted {
  std::vector<std::string> statuses;
  ProgressEmitter emitter() {
    return [this](DownloadProgressPayload payload) { statuses.push_back(json::to_text(payload.status)); };
  }
};

LocalSttConfig fake_config(std::shared_ptr<transcribe_sorvel::FakeSorvelEngine> sorvel_engine,
                           std::shared_ptr<transcribe_speechanalyzer::FakeAppleSpeechEngine> apple = nullptr) {
  LocalSttConfig config;
  config.on_device_supported = true;
  config.sorvel = std::move(sorvel_engine);
  config.apple_speech = apple ? apple : std::make_shared<transcribe_speechanalyzer::FakeAppleSpeechEngine>();
  return config;
}

TEST(EngineWatchers, StatusesPausesAndEnd) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto engine = std::make_shared<transcribe_sorvel::FakeSorvelEngine>();
    std::vector<EngineModelStatus> script = {{"downloading", std::nullopt, 10}, {"Ready", std::nullopt, std::nullopt},
                                             {"downloading", std::nullopt, 200}, {"ready", std::nullopt, std::nullopt}};
    std::size_t next = 0;
    engine->on_download_status = [&](SorvelModel) { return script[next++]; };
    DownloadPollers pollers;
    const auto model = sorvel(SorvelModel::parakeet_batch);
    Emitted emitted;
    const auto start = async::Clock::global().now();
    co_await sorvel_download_watcher(emitted.emitter(), fake_config(engine), model, SorvelModel::parakeet_batch,
                                     std::move(*pollers.register_model(model)));
    EXPECT_EQ(emitted.statuses,
              (std::vector<std::string>{R"({"downloading":10})", R"({"downloading":0})", R"({"downloading":200})", R"("completed")"}));
    EXPECT_EQ(async::Clock::global().now() - start, 3 * kWatcherPause);
    EXPECT_FALSE(pollers.is_registered(model));
    EXPECT_EQ(pollers.available_permits(), 16u);
  }());
}

TEST(EngineWatchers, FailuresTimeOutAndCancel) {
  async::testing::run_paused([]() -> async::Task<void> {
    const auto model = sorvel(SorvelModel::omnilingual);
    auto engine = std::make_shared<transcribe_sorvel::FakeSorvelEngine>();
    auto apple = std::make_shared<transcribe_speechanalyzer::FakeAppleSpeechEngine>();
    DownloadPollers pollers;
    const std::pair<EngineModelStatus, std::string> failures[] = {
        {{"error", std::nullopt, std::nullopt}, R"({"failed":"Sorvel model download failed"})"},
        {{"error", "disk full", std::nullopt}, R"({"failed":"disk full"})"},
    };
    for (const auto& [report, status] : failures) {
      engine->on_download_status = [report = report](SorvelModel) { return report; };
      Emitted emitted;
      co_await sorvel_download_watcher(emitted.emitter(), fake_config(engine), model, SorvelModel::omnilingual,
                                       std::move(*pollers.register_model(model)));
      EXPECT_EQ(emitted.statuses, std::vector<std::string>{status});
    }
    engine->on_download_status = nullptr;  // the bridge refuses
    Emitted refused;
    co_await sorvel_download_watcher(refused.emitter(), fake_config(engine), model, SorvelModel::omnilingual,
                                     std::move(*pollers.register_model(model)));
    EXPECT_EQ(refused.statuses, std::vector<std::string>{R"({"failed":"Sorvel is only available on macOS Apple Silicon"})"});

    // in progress for ever: 7,200 queries, then the time-out
    int queries = 0;
    apple->on_model_identifier = [] { return std::string("id"); };
    apple->on_asset_status = [&](const std::string&) {
      ++queries;
      return EngineModelStatus{"downloading", std::nullopt, 1};
    };
    Emitted forever;
    const auto start = async::Clock::global().now();
    co_await apple_speech_install_watcher(forever.emitter(), fake_config(engine, apple), kApple, "id",
                                          std::move(*pollers.register_model(kApple)));
    EXPECT_EQ(queries, kWatcherCycles);
    EXPECT_EQ(forever.statuses.size(), static_cast<std::size_t>(kWatcherCycles) + 1);
    EXPECT_EQ(forever.statuses.back(), R"({"failed":"Apple Speech asset install timed out"})");
    EXPECT_GE(async::Clock::global().now() - start, kWatcherCycles * kWatcherPause);
    EXPECT_FALSE(pollers.is_registered(kApple));

    // cancelled while it pauses: no further event, the registration goes
    Emitted cancelled;
    auto watcher = async::spawn(apple_speech_install_watcher(cancelled.emitter(), fake_config(engine, apple), kApple, "id",
                                                             std::move(*pollers.register_model(kApple))));
    co_await async::sleep(std::chrono::milliseconds(600));
    EXPECT_TRUE(pollers.cancel_model(kApple));
    (void)co_await watcher.join();
    EXPECT_EQ(cancelled.statuses.size(), 3u);
    EXPECT_FALSE(pollers.is_registered(kApple));
  }());
}

// --- gate open: presence and the catalogue over fake engines ---

struct OpenGate {
  std::shared_ptr<transcribe_sorvel::FakeSorvelEngine> sorvel = std::make_shared<transcribe_sorvel::FakeSorvelEngine>();
  std::shared_ptr<transcribe_speechanalyzer::FakeAppleSpeechEngine> apple =
      std::make_shared<transcribe_speechanalyzer::FakeAppleSpeechEngine>();
  LocalSttOptions options() const {
    LocalSttOptions o;
    o.on_device_supported = true;
    o.sorvel = sorvel;
    o.apple_speech = apple;
    o.sidecar_dir = FAKE_SIDECAR_DIR;
    return o;
  }
};

TEST(LocalSttGateOpen, PresenceAndCatalogue) {
  OpenGate gate;
  std::mutex mutex;
  std::string word = "ready";
  gate.sorvel->on_download_status = [&](SorvelModel) {
    std::lock_guard lock(mutex);
    return EngineModelStatus{word, std::nullopt, std::nullopt};
  };
  gate.sorvel->on_model_directory = [](SorvelModel) { return fs::path("/engine/\xff/m"); };
  gate.apple->on_model_identifier = [] { return std::string("en-US"); };
  gate.apple->on_asset_status = [&](const std::string& id) {
    EXPECT_EQ(id, "en-US");
    std::lock_guard lock(mutex);
    return EngineModelStatus{word, std::nullopt, std::nullopt};
  };
  LocalSttTestApp t(gate.options());
  const auto supported = t.call("list_supported_models")["value"];
  ASSERT_EQ(supported.size(), 6u);
  EXPECT_EQ(supported[2]["key"], "apple-speech");
  EXPECT_EQ(t.call("sorvel_model_dir", {{"model", "sorvel-qwen3-large"}}), resolved("/engine/\xef\xbf\xbd/m"));

  const std::tuple<std::string, bool, bool> words[] = {
      {"ready", true, false}, {"Ready", false, false}, {"ready ", false, false}, {"downloading", false, true}};
  for (const auto& [status, downloaded, downloading] : words) {
    {
      std::lock_guard lock(mutex);
      word = status;
    }
    for (const char* model : {"sorvel-parakeet-streaming", "apple-speech"}) {
      EXPECT_EQ(t.call("is_model_downloaded", {{"model", model}}), resolved(downloaded)) << model << " " << status;
      EXPECT_EQ(t.call("is_model_downloading", {{"model", model}}), resolved(downloading)) << model << " " << status;
    }
  }
  {
    std::lock_guard lock(mutex);
    word = "downloading";
  }
  EXPECT_EQ(t.call("get_server_for_model", {{"model", "sorvel-parakeet-batch"}}),
            resolved({{"url", nullptr}, {"status", "loading"}, {"model", "sorvel-parakeet-batch"}, {"custom_model_path", nullptr}}));
  gate.sorvel->on_download_status = nullptr;
  EXPECT_EQ(t.call("is_model_downloaded", {{"model", "sorvel-parakeet-batch"}}),
            rejected("Server start failed Sorvel is only available on macOS Apple Silicon"));
  EXPECT_EQ(t.call("is_model_downloading", {{"model", "sorvel-parakeet-batch"}}),
            rejected("Server start failed Sorvel is only available on macOS Apple Silicon"));

  // file models: what lies in stt
  const auto stt = t.stt_dir();
  fs::create_directories(stt / "nvidia_parakeet-v3_494MB");
  std::ofstream(stt / "ggml-base-q8_0.bin").close();  // zero bytes count
  std::ofstream(stt / "nvidia_parakeet-v2_476MB") << "a plain file";
  fs::create_directories(stt / "openai_whisper-large-v3-v20240930_626MB");
  std::ofstream(stt / "openai_whisper-large-v3-v20240930_626MB" / "weights") << "w";
  const std::pair<const char*, bool> files[] = {{"QuantizedBase", true},  {"QuantizedTiny", false},     {"am-parakeet-v3", false},
                                                {"am-parakeet-v2", false}, {"am-whisper-large-v3", true}};
  for (const auto& [model, downloaded] : files) {
    EXPECT_EQ(t.call("is_model_downloaded", {{"model", model}}), resolved(downloaded)) << model;
    EXPECT_EQ(t.call("is_model_downloading", {{"model", model}}), resolved(false)) << model;
  }
  EXPECT_EQ(t.call("is_model_downloaded", {{"model", "Gemma3_4bQ4"}}), rejected(kModelType));
  EXPECT_EQ(t.call("delete_model", {{"model", "QuantizedTiny"}}), rejected("model not downloaded: whisper:ggml-tiny-q8_0.bin"));
  EXPECT_EQ(t.call("delete_model", {{"model", "am-whisper-large-v3"}}), resolved(nullptr));
  EXPECT_FALSE(fs::exists(stt / "openai_whisper-large-v3-v20240930_626MB"));
}

TEST(LocalSttGateOpen, EngineDownloadsCancelAndDelete) {
  OpenGate gate;
  std::atomic<int> requests{0};
  std::mutex mutex;
  std::string word = "downloading";
  gate.sorvel->on_download_model = [&](SorvelModel) -> transcribe_sorvel::FakeSorvelEngine::Result<void> {
    ++requests;
    return {};
  };
  gate.sorvel->on_download_status = [&](SorvelModel) {
    std::lock_guard lock(mutex);
    return EngineModelStatus{word, std::nullopt, 5};
  };
  std::atomic<int> deletes{0};
  gate.sorvel->on_delete_model = [&](SorvelModel) -> transcribe_sorvel::FakeSorvelEngine::Result<void> {
    ++deletes;
    return std::unexpected(transcribe_sorvel::SorvelError{transcribe_sorvel::SorvelError::Kind::ModelDeletionFailed, "busy", {}});
  };
  LocalSttTestApp t(gate.options());
  EXPECT_EQ(t.call("download_model", {{"model", "sorvel-parakeet-batch"}}), resolved(nullptr));
  EXPECT_EQ(t.call("download_model", {{"model", "sorvel-parakeet-batch"}}), resolved(nullptr));
  EXPECT_EQ(requests.load(), 1) << "a followed model gets no second engine request";
  t.events_when([](const auto& e) { return e.size() >= 2; });
  // cancelling an engine model answers false, and its watcher stops
  EXPECT_EQ(t.call("cancel_download", {{"model", "sorvel-parakeet-batch"}}), resolved(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto after_cancel = t.events_now().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(t.events_now().size(), after_cancel);
  for (const auto& event : t.events_now())
    EXPECT_EQ(event, Json({{"model", "sorvel-parakeet-batch"}, {"status", {{"downloading", 5}}}}));

  // a new download is followed again, until the engine says ready
  EXPECT_EQ(t.call("download_model", {{"model", "sorvel-parakeet-batch"}}), resolved(nullptr));
  EXPECT_EQ(requests.load(), 2);
  {
    std::lock_guard lock(mutex);
    word = "ready";
  }
  auto events = t.events_when([](const auto& e) { return !e.empty() && e.back()["status"] == "completed"; });
  EXPECT_EQ(events.back()["status"], "completed");

  // delete: the registration goes first, the engine's refusal is a stop failure
  EXPECT_EQ(t.call("delete_model", {{"model", "sorvel-parakeet-batch"}}),
            rejected("Server stop failed failed to delete Sorvel model: busy"));
  EXPECT_EQ(deletes.load(), 1);

  // an engine request that fails releases the registration at once
  gate.apple->on_model_identifier = [] { return std::string("en"); };
  EXPECT_EQ(t.call("download_model", {{"model", "apple-speech"}}),
            rejected("Server start failed Apple Speech is only available on macOS"));
  gate.apple->on_install_assets = [](const std::string&) -> transcribe_speechanalyzer::FakeAppleSpeechEngine::Result<void> {
    return {};
  };
  gate.apple->on_asset_status = [](const std::string&) { return EngineModelStatus{"error", std::nullopt, std::nullopt}; };
  EXPECT_EQ(t.call("download_model", {{"model", "apple-speech"}}), resolved(nullptr));
  events = t.events_when([](const auto& e) { return !e.empty() && e.back()["model"] == "apple-speech"; });
  EXPECT_EQ(events.back(), Json({{"model", "apple-speech"}, {"status", {{"failed", "Apple Speech asset install failed"}}}}));
}

}  // namespace
