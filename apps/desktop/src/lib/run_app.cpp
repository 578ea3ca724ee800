#include "lib/run_app.hpp"

#include "commands/crash_reporting.hpp"
#include "db/open_app_database.hpp"
#include "db/startup_services.hpp"
#include "ext/desktop_store.hpp"
#include "lib/app_builder.hpp"
#include "lib/command_line.hpp"
#include "lib/exit_handshake.hpp"
#include "lib/onboarding.hpp"
#include "rezavoviv_env.hpp"
#include "startup/crash_reporter.hpp"
#include "startup/failure_report.hpp"
#include "startup/launch_locks.hpp"

#include <async/runtime.hpp>
#include <async/task.hpp>
#include <auth-plugin/plugin.hpp>
#include <base/log.hpp>
#include <base/panic.hpp>
#include <brevanto-flac/background_threads.hpp>
#include <db-sync/lib.hpp>
#include <host/stock.hpp>
#include <permissions-plugin/plugin.hpp>
#include <settings-plugin/document.hpp>
#include <store2-plugin/store.hpp>
#include <tracing-plugin/plugin.hpp>
#include <updater/install.hpp>
#include <updater2-plugin/plugin.hpp>
#include <windows-plugin/plugin.hpp>

#include <boost/asio/signal_set.hpp>

#include <pthread.h>

#include <span>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace brevanto {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
// How long the exit lets background threads finish (a raw segment's FLAC conversion takes well under a
// second), and how long it then waits once they are asked to stop (they end within a block of audio).
constexpr auto kBackgroundWorkGrace = std::chrono::seconds(3);
constexpr auto kBackgroundWorkLimit = std::chrono::seconds(5);

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void apply_onboarding(const host::AppHandle& app, std::span<const std::string_view> args) {
  switch (onboarding_decision(args, std::getenv("ONBOARDING"), now_ms())) {
    case OnboardingDecision::start_over:
      start_onboarding_over(app);
      break;
    case OnboardingDecision::done:
      if (auto saved = set_onboarding_needed(app, false); !saved)
        base::log::warn("corvane_desktop_lib", "failed to persist onboarding state during startup",
                        {{"message", "failed to persist onboarding state during startup"}, {"error", saved.error()}});
      break;
    case OnboardingDecision::none:
      break;
  }
}

std::expected<void, host::Error> show_main_window(const host::AppHandle& app) {
  auto shown = windows_plugin::app_window_show(app, windows_plugin::AppWindow::main());
  if (!shown) return std::unexpected(host::Error(shown.error().to_string()));
  return {};
}

// SIGINT and SIGTERM ask the application to exit, every time they arrive.
void exit_on_signals(boost::asio::signal_set& signals, host::AppHandle app) {
  signals.async_wait([&signals, app](const boost::system::error_code& error, int) {
    if (error) return;
    app.exit(0);
    exit_on_signals(signals, app);
  });
}

}  // namespace

void start_onboarding_over(const host::AppHandle& app, permissions_plugin::PermissionReset reset_permission) {
  (void)settings_plugin::reset_settings_document(app.state<settings_plugin::StartupSnapshot>());
  (void)store2_plugin::store2_clear(app);
  // Signed out: the sign-in store emptied and its file erased.
  if (app.try_state<auth_session::AuthStore>()) (void)auth_plugin::clear_auth(app);
  (void)set_onboarding_needed(app, true);
  async::spawn(app.executor(), permissions_plugin::reset_for_onboarding(app, std::move(reset_permission))).detach();
}

std::optional<host::Context> build_context_on_large_stack(const std::function<host::Context()>& make_context) {
  struct Job {
    const std::function<host::Context()>* make;
    std::optional<host::Context> context;
  } job{&make_context, std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        try {
          job->context = (*job->make)();
        } catch (...) {
          job->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) base::panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

int run_app(int argc, char** argv, std::function<host::Context()> make_context) {
  const std::vector<std::string_view> args(argv, argv + argc);
  if (is_crash_reporter_process(args)) return 0;
  if (const auto request = information_request(args)) {
    // The name and version are the generated context's; nothing else starts.
    auto context = build_context_on_large_stack(make_context);
    if (!context) end_process(base::kPanicExitCode);
    std::fputs(information_text(*request, context->config.product_name, context->config.version).c_str(), stdout);
    return 0;
  }

  async::Runtime runtime;
  runtime.install();
  // The encrypted sync's background tasks may be started from threads outside the runtime.
  db_sync::set_db_sync_runtime_handle(runtime.executor());

  auto context = build_context_on_large_stack(make_context);
  if (!context) {
    std::fputs("the generated application context panicked during its creation\n", stderr);
    end_process(base::kPanicExitCode);
  }
  const std::string identifier = context->config.identifier;

  std::optional<platform::FileLock> launch_lock;
  // What start-up does to the library's files that the user should know: said here and in the window.
  std::vector<std::string> notices;
  const StartupSay tell = [&notices](const std::string& line) {
    say_on_stderr(line);
    notices.push_back(line);
  };
  auto launch = acquire_launch_lock(identifier, tell);
  if (std::holds_alternative<LockHeldByAnother>(launch)) exit_launch_lock_held();
  if (auto* failed = std::get_if<LockFailed>(&launch)) std::fprintf(stderr, "starting without the launch lock: %s\n", failed->error.c_str());
  if (auto* acquired = std::get_if<LockAcquired>(&launch)) launch_lock = std::move(acquired->lock);

  std::optional<platform::FileLock> channel_lock;
  auto channel = acquire_channel_lock(identifier);
  if (auto* other = std::get_if<OtherChannelRunning>(&channel)) exit_other_channel_running(identifier, other->other_identifier);
  if (auto* failed = std::get_if<LockFailed>(&channel)) std::fprintf(stderr, "starting without the channel lock: %s\n", failed->error.c_str());
  if (auto* acquired = std::get_if<LockAcquired>(&channel)) channel_lock = std::move(acquired->lock);

  auto services = runtime.block_on(start_services(identifier, std::move(notices)));
  crash_reporting_switch().exchange(services.crash_reporting_consent);

  std::optional<RezavovivRuntimeConfig> rezavoviv_config;
  if (auto rezavoviv = read_rezavoviv_env(db_app::rezavoviv_table_specs()); !rezavoviv)
    base::log::warn("corvane_desktop_lib", "invalid RezavOviv environment configuration; RezavOviv disabled",
                    {{"message", "invalid RezavOviv environment configuration; RezavOviv disabled"},
                     {"error", rezavoviv.error().to_string()}});
  else
    rezavoviv_config = std::move(*rezavoviv);

  std::optional<RootSupervisorControl> root_control;
  if (services.root_supervisor)
    root_control = RootSupervisorControl{services.root_supervisor->actor, services.root_supervisor->stop_requested};

  auto builder = build_app({.identifier = identifier,
                            .db = services.db,
                            .library = services.library,
                            .root_supervisor = services.root_supervisor,
                            .rezavoviv_config = std::move(rezavoviv_config)});
  builder.executor(runtime.executor());
  auto built = builder.build(std::move(*context));
  if (!built) report_startup_failure(built.error().to_string());
  auto app = built->handle();

  if (launch_lock) launch_lock->release();
  apply_onboarding(app, args);

  boost::asio::signal_set signals(runtime.executor(), SIGINT, SIGTERM);
  exit_on_signals(signals, app);

  if (auto shown = show_main_window(app); !shown) report_startup_failure(shown.error().to_string());
  built->run(make_run_event_handler(std::move(root_control)));

  signals.cancel();
  // Idle connections end now, borrowed ones when the runtime's shutdown gives them back.
  (void)services.db.close();
  runtime.shutdown();
  // The raw-tap writers close their segments and the FLAC conversions finish, or past the grace stop at
  // their next block (the start-up recovery converts what they leave), before the app's state and the
  // process's static objects (the log's among them) are destroyed. Work that does not end in time must
  // not meet them destroyed: the process then ends without running their destructors.
  const bool background_ended = brevanto_flac::stop_background_work(kBackgroundWorkGrace, kBackgroundWorkLimit);
  // A connection still borrowed here (a task that never gave it back) keeps its thread past the limit.
  const bool database_closed = services.db.join_workers(std::chrono::seconds(2));
  if (!database_closed) base::log::warn("corvane_desktop_lib", "exit_database_workers_unjoined", {{"limit_ms", 2000}});
  if (!background_ended) {
    base::log::warn("corvane_desktop_lib", "exit_background_work_unfinished",
                    {{"limit_ms", std::chrono::milliseconds(kBackgroundWorkLimit).count()}});
    // The log file gets what is queued (later lines are dropped, safely) before the process ends.
    if (auto logging = app.try_state<tracing_plugin::LoggingState>()) logging->file_guard.reset();
    end_process(0);
  }
  if (channel_lock) channel_lock->release();
  // An installed update: the new program starts in this process's place, with the same arguments.
  if (auto relaunch = updater2_plugin::take_pending_relaunch()) {
    auto failed = updater::exec_with_same_arguments(*relaunch);
    base::log::error("corvane_desktop_lib", "relaunch_failed", {{"error", failed}});
  }
  return 0;
}

}  // namespace brevanto
