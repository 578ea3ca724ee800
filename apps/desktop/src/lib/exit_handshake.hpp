#pragma once
// The exit handshake: an exit request is held back once so that the front end of window "main" can
// flush its state ("app-exit-requested"); the exit goes ahead when it answers (complete_app_exit),
// after 10 s at the latest, and the process ends 12 s after the first held-back request whatever
// happens. With no page of the main window connected the exit goes ahead at once, and so it does when
// the window's last page goes while the exit waits for it (a tab closed, a web process that ended).
// At the final exit the root supervisor is stopped and the child processes this process started are
// terminated.
#include "supervisor/root_supervisor.hpp"

#include <async/core.hpp>
#include <host/app.hpp>
#include <platform/child_processes.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {

inline constexpr auto kFlushAcknowledgementLimit = std::chrono::seconds(10);
inline constexpr auto kExitBackstop = std::chrono::seconds(12);
inline constexpr const char* kExitRequestedEvent = "app-exit-requested";

// What the handshake needs of the application.
class ExitHost {
 public:
  virtual ~ExitHost() = default;
  // Emits "app-exit-requested" (null payload) to window "main"; false when that fails or no page of
  // the window is connected (the exit then goes ahead at once).
  virtual bool notify_main_window() = 0;
  // Calls `gone` (on any thread) once no page of window "main" is connected: at once when none is, or
  // when its last page goes.
  virtual void when_main_window_has_no_page(std::function<void()> gone) = 0;
  virtual void exit(int code) = 0;
  virtual void spawn(async::Task<void> task) = 0;
  virtual void start_backstop() = 0;
  // The tray's "Quit Completely…" was confirmed: exit requests then go ahead at once.
  virtual bool quit_completely_requested() const { return false; }
};

struct RootSupervisorControl {
  actor::ActorRef<supervisor::DynamicSupervisorMsg> actor;
  std::shared_ptr<std::atomic<bool>> stop_requested;
};

// The flags of one process; once set, never cleared.
class ExitHandshake {
 public:
  static ExitHandshake& process_wide();

  // Run event "exit requested".
  void on_exit_requested(const std::shared_ptr<ExitHost>& host, host::RunEvent& event,
                         const std::optional<RootSupervisorControl>& root);
  // Run event "exit": stops the root supervisor ("app_exit") and this process's child processes.
  void on_exit(const std::optional<RootSupervisorControl>& root);
  // The front end has flushed: let the exit go ahead.
  void acknowledge(ExitHost& host);
  // After 10 s on the async clock, exits unless the front end has acknowledged by then.
  async::Task<void> force_exit_after_flush_timeout(std::shared_ptr<ExitHost> host);
  // The main window's pages are gone while the exit waits for them: nobody is left to answer.
  void main_window_page_gone(ExitHost& host);

  std::atomic<bool> acknowledged{false};
  std::atomic<bool> request_pending{false};
};

// The run-event handler of the application.
host::RunEventHandler make_run_event_handler(std::optional<RootSupervisorControl> root);

// The ExitHost of the running application.
std::shared_ptr<ExitHost> app_exit_host(host::AppHandle app);

// A detached thread that ends the process with exit code 0 after 12 s.
void start_exit_backstop();

// Terminates the children of `registry` still running (SIGTERM, SIGKILL after a short grace) and
// returns how many it signalled. Nothing else on the machine is touched.
std::size_t kill_sidecar_processes(platform::ProcessRegistry& registry = platform::ProcessRegistry::process_wide());

// A second launch: its link goes to the deep-link facility, and window "main" comes forward when it
// exists (none is built).
void on_second_instance(host::AppHandle app, std::vector<std::string> args, std::string working_dir);

}  // namespace brevanto
