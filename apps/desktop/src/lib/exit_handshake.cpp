#include "lib/exit_handshake.hpp"

#include "startup/failure_report.hpp"

#include <async/clock.hpp>
#include <async/task.hpp>
#include <base/log.hpp>
#include <tray-plugin/tray.hpp>
#include <windows-plugin/plugin.hpp>
#include <base/panic.hpp>
#include <host/stock.hpp>

#include <system_error>
#include <thread>

namespace brevanto {

ExitHandshake& ExitHandshake::process_wide() {
  static ExitHandshake handshake;
  return handshake;
}

void ExitHandshake::on_exit_requested(const std::shared_ptr<ExitHost>& host, host::RunEvent& event,
                                      const std::optional<RootSupervisorControl>& root) {
  if (root) root->stop_requested->exchange(true);
  if (acknowledged.load() || host->quit_completely_requested()) return;
  event.prevent_exit();
  const bool first = !request_pending.exchange(true);
  if (first) host->start_backstop();
  if (!host->notify_main_window()) {
    acknowledged.exchange(true);
    host->exit(0);
    return;
  }
  if (!first) return;
  base::log::info("corvane_desktop_lib", "app_exit_waiting_for_flush", {{"window", "main"}});
  // Held weakly: the application keeps the watch, and the host holds the application (the wait's task
  // keeps the host until the limit).
  host->when_main_window_has_no_page([this, weak = std::weak_ptr<ExitHost>(host)] {
    if (auto held = weak.lock()) main_window_page_gone(*held);
  });
  host->spawn(force_exit_after_flush_timeout(host));
}

void ExitHandshake::main_window_page_gone(ExitHost& host) {
  if (acknowledged.exchange(true)) return;
  base::log::info("corvane_desktop_lib", "app_exit_without_flush", {{"reason", "the page of window main has gone"}});
  host.exit(0);
}

void ExitHandshake::on_exit(const std::optional<RootSupervisorControl>& root) {
  if (root) {
    root->stop_requested->exchange(true);
    root->actor.stop(std::string("app_exit"));
  }
  (void)kill_sidecar_processes();
}

void ExitHandshake::acknowledge(ExitHost& host) {
  acknowledged.exchange(true);
  host.exit(0);
}

async::Task<void> ExitHandshake::force_exit_after_flush_timeout(std::shared_ptr<ExitHost> host) {
  co_await async::sleep(kFlushAcknowledgementLimit);
  if (acknowledged.exchange(true)) co_return;
  base::log::warn("corvane_desktop_lib", "forcing app exit after frontend flush acknowledgement timed out");
  host->exit(0);
}

namespace {

class AppExitHost : public ExitHost {
 public:
  explicit AppExitHost(host::AppHandle app) : app_(std::move(app)) {}
  bool notify_main_window() override {
    // Without a page there is nothing to flush and nobody to answer.
    if (!app_.page_connected("main")) {
      base::log::info("corvane_desktop_lib", "app_exit_without_flush", {{"reason", "no page of window main was waiting"}});
      return false;
    }
    return app_.emit_to("main", kExitRequestedEvent, nullptr).has_value();
  }
  void when_main_window_has_no_page(std::function<void()> gone) override {
    // Registered before the look, so that a page going between the two is not missed; `gone` may then
    // run twice, which the handshake's flag absorbs.
    app_.on_page_closed([gone](host::AppHandle app, const std::string& label) {
      if (label == "main" && !app.page_connected("main")) gone();
    });
    if (!app_.page_connected("main")) gone();
  }
  void exit(int code) override { app_.exit(code); }
  void spawn(async::Task<void> task) override { async::spawn(app_.executor(), std::move(task)).detach(); }
  void start_backstop() override { start_exit_backstop(); }
  bool quit_completely_requested() const override {
    auto tray = app_.try_state<tray_plugin::TrayState>();
    return tray && tray->quit_completely_requested.load();
  }

 private:
  host::AppHandle app_;
};

}  // namespace

std::shared_ptr<ExitHost> app_exit_host(host::AppHandle app) { return std::make_shared<AppExitHost>(std::move(app)); }

host::RunEventHandler make_run_event_handler(std::optional<RootSupervisorControl> root) {
  return [root = std::move(root)](host::AppHandle app, host::RunEvent& event) {
    auto& handshake = ExitHandshake::process_wide();
    if (event.kind == host::RunEvent::Kind::exit_requested) handshake.on_exit_requested(app_exit_host(app), event, root);
    else handshake.on_exit(root);
  };
}

void start_exit_backstop() {
  try {
    std::thread([] {
      std::this_thread::sleep_for(kExitBackstop);  // a real thread: it must fire even if the runtime is stuck
      end_process(0);
    }).detach();
  } catch (const std::system_error&) {
    base::panic("failed to spawn thread");
  }
}

std::size_t kill_sidecar_processes(platform::ProcessRegistry& registry) {
  return registry.terminate_all(std::chrono::milliseconds(500));
}

void on_second_instance(host::AppHandle app, std::vector<std::string> args, std::string /*working_dir*/) {
  if (auto deep_link = app.try_state<host::stock::DeepLink>()) deep_link->handle_args(app, args);
  // A main window that is gone stays gone: the launch brings forward only what exists.
  (void)windows_plugin::app_window_show_existing(app, windows_plugin::AppWindow::main());
}

}  // namespace brevanto
