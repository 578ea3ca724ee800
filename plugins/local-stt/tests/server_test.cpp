// The external speech server through the real supervisor, with the fake program built beside the
// tests: start, reuse, replace, init retries, health, the program's exit and restart, stop.
#include "support/local_stt_test_app.hpp"

#include "server/stt_supervisor.hpp"

#include <actor/registry.hpp>
#include <actor/spawn.hpp>
#include <async/testing.hpp>
#include <platform/child_processes.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <fstream>
#include <regex>

namespace {

using namespace local_stt_testing;
using namespace local_stt_plugin;
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::size_t count_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); });
}

std::size_t children() { return platform::ProcessRegistry::process_wide().running().size(); }

template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

struct ServerFixture : ::testing::Test {
  test_support::TempDir scratch;
  test_support::ScopedEnv env;
  fs::path log = scratch.path() / "server.log";
  std::optional<LocalSttTestApp> t;

  void start_app(std::string api_key = "ax_test-key") {
    env.set("FAKE_STT_LOG", log.string());
    LocalSttOptions options;
    options.on_device_supported = true;
    options.sidecar_dir = FAKE_SIDECAR_DIR;
    t.emplace(std::move(options));
    t->wait_for_supervisor();
    t->state().am_api_key = std::move(api_key);
    for (auto dir : {"nvidia_parakeet-v2_476MB", "nvidia_parakeet-v3_494MB"}) {
      fs::create_directories(t->stt_dir() / dir);
      std::ofstream(t->stt_dir() / dir / "weights") << "w";
    }
  }
  void TearDown() override {
    if (t) (void)t->call("stop_server");
    EXPECT_TRUE(eventually([] { return children() == 0; })) << "no server program outlives its test";
    t.reset();
  }
};

TEST_F(ServerFixture, StartReuseReplaceAndStop) {
  start_app();
  const auto first = t->call("start_server", {{"model", "am-parakeet-v3"}});
  ASSERT_EQ(first["type"], "resolve") << first;
  const auto url = first["value"].get<std::string>();
  std::smatch port;
  ASSERT_TRUE(std::regex_match(url, port, std::regex("http://localhost:([0-9]+)/v1")));
  EXPECT_EQ(children(), 1u);

  auto lines = lines_of(log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "argv serve --any-token --port " + port[1].str() + " cwd=" + t->home.dir.path().string());
  EXPECT_EQ(lines[1],
            "POST /v1/init {\"apiKey\":\"ax_test-key\",\"model\":\"nvidia_parakeet-v3_494MB\",\"modelRepo\":"
            "\"argmaxinc/parakeetkit-pro\",\"modelFolder\":\"" +
                (t->stt_dir() / "nvidia_parakeet-v3_494MB").string() + "\"}");

  // the same model: the same server, nothing started
  EXPECT_EQ(t->call("start_server", {{"model", "am-parakeet-v3"}}), resolved(url));
  EXPECT_EQ(count_starting(lines_of(log), "argv"), 1u);
  const Json ready = {{"url", url}, {"status", "ready"}, {"model", "am-parakeet-v3"}, {"custom_model_path", nullptr}};
  EXPECT_EQ(t->call("get_servers")["value"]["external"], ready);
  EXPECT_EQ(t->call("get_server_for_model", {{"model", "QuantizedTiny"}}), resolved(ready))
      << "the running server's record, whatever it serves";

  // a whisper model stops the running server, then is refused
  EXPECT_EQ(t->call("start_server", {{"model", "QuantizedTiny"}}), rejected("Internal server only supports Whisper models"));
  EXPECT_TRUE(eventually([] { return children() == 0; }));
  EXPECT_FALSE(actor::where_is(std::string(kExternalSttName)));

  // another model: a new program on a new port
  const auto second = t->call("start_server", {{"model", "am-parakeet-v2"}});
  ASSERT_EQ(second["type"], "resolve") << second;
  EXPECT_EQ(children(), 1u);
  EXPECT_EQ(count_starting(lines_of(log), "argv"), 2u);
  const auto all = lines_of(log);
  const auto init = std::find_if(all.rbegin(), all.rend(), [](const auto& l) { return l.starts_with("POST /v1/init"); });
  ASSERT_NE(init, all.rend());
  EXPECT_NE(init->find("\"customVocabulary\":[],\"customVocabularyModelFolder\":"), std::string::npos) << *init;

  EXPECT_EQ(t->call("stop_server", {{"serverType", "external"}}), resolved(true));
  EXPECT_EQ(children(), 0u) << "the kill of terminate_child took the program with it";
  const Json unreachable = {{"url", nullptr}, {"status", "unreachable"}, {"model", nullptr}, {"custom_model_path", nullptr}};
  EXPECT_EQ(t->call("get_servers"), resolved({{"internal", unreachable}, {"external", unreachable}}));
}

TEST_F(ServerFixture, StartRefusals) {
  start_app("");
  EXPECT_EQ(t->call("start_server", {{"model", "am-whisper-large-v3"}}), rejected("Model not downloaded"));
  EXPECT_EQ(t->call("start_server", {{"model", "am-parakeet-v2"}}), rejected("AM API key not set"));
  t->state().am_api_key.reset();
  EXPECT_EQ(t->call("start_server", {{"model", "am-parakeet-v2"}}), rejected("AM API key not set"));
  EXPECT_EQ(t->call("start_server", {{"model", "Gemma3_4bQ4"}}), rejected("Internal server only supports Whisper models"));
  // no supervisor: refused after the download check, before anything is stopped
  auto supervisor = t->state().supervisor;
  t->state().supervisor.reset();
  EXPECT_EQ(t->call("start_server", {{"model", "am-parakeet-v2"}}), rejected("Supervisor not found"));
  EXPECT_EQ(t->call("stop_server"), rejected("Supervisor not found"));
  t->state().supervisor = supervisor;
  EXPECT_EQ(children(), 0u);
}

TEST_F(ServerFixture, MissingProgramAndInitRetries) {
  // the init call is refused twice, then the program says it was already initialised
  env.set("FAKE_STT_INIT", "500,400,409");
  start_app();
  const auto started = t->call("start_server", {{"model", "am-parakeet-v3"}});
  ASSERT_EQ(started["type"], "resolve") << started;
  EXPECT_EQ(count_starting(lines_of(log), "POST /v1/init"), 3u);
  (void)t->call("stop_server");

  // the program never accepts the model: 21 attempts, then the actor fails and takes the program with it
  env.set("FAKE_STT_INIT", "400");
  fs::remove(log);
  const auto started_at = std::chrono::steady_clock::now();
  EXPECT_EQ(t->start_server(local_model::LocalModel{am::AmModel::ParakeetV3}),
            std::unexpected(std::string("Server start failed empty_health")));
  EXPECT_GE(std::chrono::steady_clock::now() - started_at, std::chrono::seconds(10)) << "20 pauses of 500 ms";
  // 21 attempts; the first ones may find the program not listening yet
  EXPECT_LE(count_starting(lines_of(log), "POST /v1/init"), 21u);
  EXPECT_GE(count_starting(lines_of(log), "POST /v1/init"), 15u);
  (void)t->call("stop_server");
  EXPECT_TRUE(eventually([] { return children() == 0; }));
}

TEST_F(ServerFixture, HealthStates) {
  const std::pair<const char*, const char*> states[] = {{"ready", "ready"}, {"initializing", "loading"},
                                                        {"unloaded", "unreachable"}, {"500", "unreachable"}};
  env.set("FAKE_STT_STATUS", "ready");
  start_app();
  for (const auto& [program, shown] : states) {
    env.set("FAKE_STT_STATUS", program);
    (void)t->call("stop_server");
    const auto url = t->call("start_server", {{"model", "am-parakeet-v2"}});
    ASSERT_EQ(url["type"], "resolve") << url;  // the start takes any answer with a URL
    EXPECT_EQ(t->call("get_servers")["value"]["external"]["status"], shown) << program;
  }
  // a program that never answers its status request: unreachable after the 10 s deadline
  env.set("FAKE_STT_STATUS", "hang");
  (void)t->call("stop_server");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(t->start_server(local_model::LocalModel{am::AmModel::ParakeetV2}),
            std::unexpected(std::string("Server start failed empty_health")));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kHealthDeadline);
}

TEST_F(ServerFixture, ProgramExitRestartsTheServer) {
  env.set("FAKE_STT_EXIT_AFTER_MS", "1500");
  start_app();
  const auto url = t->call("start_server", {{"model", "am-parakeet-v2"}});
  ASSERT_EQ(url["type"], "resolve") << url;
  // the program exits; the actor fails, the supervisor starts it again 1 s later with the same arguments
  EXPECT_TRUE(eventually([&] { return count_starting(lines_of(log), "argv") >= 2; }));
  const auto lines = lines_of(log);
  std::smatch port;
  const auto text = url["value"].get<std::string>();
  ASSERT_TRUE(std::regex_match(text, port, std::regex("http://localhost:([0-9]+)/v1")));
  std::vector<std::string> argvs;
  for (const auto& line : lines)
    if (line.starts_with("argv")) argvs.push_back(line);
  ASSERT_GE(argvs.size(), 2u);
  EXPECT_EQ(argvs[0], argvs[1]);
  EXPECT_TRUE(argvs[1].starts_with("argv serve --any-token --port " + port[1].str() + " ")) << argvs[1];
  EXPECT_TRUE(eventually([] { return actor::where_is(std::string(kExternalSttName)).has_value(); }));
  EXPECT_LE(children(), 1u);
}

TEST(SttSupervisor, OptionsAndChildSpec) {
  const auto options = stt_supervisor_options();
  EXPECT_EQ(options.max_children, 1u);
  EXPECT_EQ(options.restart_window, std::chrono::seconds(180));
  EXPECT_EQ(options.quiet_period, std::chrono::seconds(30));
  EXPECT_EQ(options.max_restarts, 100u);
  const auto spec = external_stt_child_spec({});
  EXPECT_EQ(spec.id, "external_stt");
  EXPECT_EQ(spec.restart_policy, supervisor::RestartPolicy::OnFailure);
  EXPECT_EQ(spec.backoff_fn("x", 7, {}, std::nullopt), std::chrono::seconds(1));
  EXPECT_FALSE(spec.failure_reset_after);
}

// An actor that only holds the name "external_stt" (not a child of the supervisor).
struct NameHolder : actor::Actor<ExternalSttMessage, int> {
  async::Task<actor::Result<int>> on_start(actor::ActorRef<ExternalSttMessage>, std::monostate) override { co_return 0; }
  async::Task<actor::Result<>> handle(actor::ActorRef<ExternalSttMessage>, ExternalSttMessage, int&) override {
    co_return actor::Result<>{};
  }
};

TEST(SttSupervisor, StopLooksTheNameUpFiftyTimes) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto spawned = co_await supervisor::spawn_dynamic_supervisor("stt_supervisor_test", stt_supervisor_options());
    EXPECT_TRUE(spawned);
    if (!spawned) co_return;
    auto supervisor = spawned->actor;
    const auto clock = [] { return async::Clock::global().now(); };
    auto start = clock();
    EXPECT_TRUE(co_await stop_stt_server(supervisor, local_stt_core::ServerType::External));
    EXPECT_EQ(clock() - start, async::Duration::zero()) << "no server: no pause";
    auto holder = co_await actor::spawn(std::string(kExternalSttName), NameHolder{}, std::monostate{});
    EXPECT_TRUE(holder);
    start = clock();
    EXPECT_TRUE(co_await stop_stt_server(supervisor, local_stt_core::ServerType::External)) << "a name that stays is no error";
    EXPECT_EQ(clock() - start, kStopLookups * kStopLookupPause);
    start = clock();
    EXPECT_TRUE(co_await stop_stt_server(supervisor, local_stt_core::ServerType::Internal));
    co_await stop_all_stt_servers(supervisor);
    EXPECT_EQ(clock() - start, kStopLookups * kStopLookupPause) << "internal sends nothing and waits for nothing";
    if (holder) holder->actor.kill();
    supervisor.kill();
    // an ended supervisor: the external stop fails with the framework's error, the internal one does not
    (void)co_await spawned->join_handle.join();
    auto failed = co_await stop_stt_server(supervisor, local_stt_core::ServerType::External);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(co_await stop_stt_server(supervisor, local_stt_core::ServerType::Internal));
  }());
}

// A child that fails as soon as it has started, as a server whose program never takes its model does.
struct FailingChild : actor::Actor<ExternalSttMessage, int> {
  std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
  async::Task<actor::Result<int>> on_start(actor::ActorRef<ExternalSttMessage>, std::monostate) override {
    ++*starts;
    co_return 0;
  }
  async::Task<actor::Result<>> after_start(actor::ActorRef<ExternalSttMessage>, int&) override {
    co_return std::unexpected(actor::Error("init failed"));
  }
  async::Task<actor::Result<>> handle(actor::ActorRef<ExternalSttMessage>, ExternalSttMessage, int&) override {
    co_return actor::Result<>{};
  }
};

TEST(SttSupervisor, RestartsAfterOneSecondThenMeltsDown) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto spawned = co_await supervisor::spawn_dynamic_supervisor("stt_supervisor_meltdown", stt_supervisor_options());
    EXPECT_TRUE(spawned);
    if (!spawned) co_return;
    FailingChild child;
    auto starts = child.starts;
    auto spec = external_stt_child_spec({});
    spec.spawn_fn = supervisor::actor_child_spawn_fn(child, std::monostate{});
    const auto start = async::Clock::global().now();
    EXPECT_TRUE(co_await supervisor::spawn_child(spawned->actor, std::move(spec)));
    (void)co_await spawned->join_handle.join();
    const auto elapsed = async::Clock::global().now() - start;
    EXPECT_EQ(starts->load(), 101) << "the first start and 100 restarts";
    EXPECT_GE(elapsed, std::chrono::seconds(101));
    EXPECT_LT(elapsed, std::chrono::seconds(103));
    EXPECT_TRUE(spawned->actor.is_stopped());
  }());
}

TEST(ServerOutput, ChatterAndSidecarLookup) {
  for (const char* chatter : {"[WebSocket] open", "Sent interim text: hi", "[TranscriptionHandler] x", "GET /v1/status", "context text: y"})
    EXPECT_TRUE(is_server_chatter(chatter)) << chatter;
  EXPECT_FALSE(is_server_chatter("model loaded"));
  // The plugin's sidecar_dir is the folder the lookup looks in.
  EXPECT_EQ(sidecar2_plugin::sidecar("velmor-sidecar-stt", {.lookup_dir = "/nonexistent"}).error().to_string(),
            "Sidecar creation failed: no program named velmor-sidecar-stt in /nonexistent");
  auto found = sidecar2_plugin::sidecar("velmor-sidecar-stt", {.lookup_dir = FAKE_SIDECAR_DIR});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->program, std::filesystem::path(FAKE_SIDECAR_DIR) / "velmor-sidecar-stt");
}

}  // namespace
