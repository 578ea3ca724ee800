#include "supervisor/root_supervisor.hpp"

#include <base/log.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace brevanto {

supervisor::DynamicSupervisorOptions root_supervisor_options() {
  using std::chrono::seconds;
  return {.max_children = 10, .restart_window = seconds(60), .quiet_period = seconds(30), .max_restarts = 50};
}

async::Task<std::optional<RootSupervisorHandle>> spawn_root_supervisor() {
  auto spawned = co_await supervisor::spawn_dynamic_supervisor(std::string(kRootSupervisorName), root_supervisor_options());
  if (!spawned) {
    base::log::error("corvane_desktop_lib", "failed_to_spawn_root_supervisor: " + spawned.error().to_string());
    co_return std::nullopt;
  }
  base::log::info("corvane_desktop_lib", "root_supervisor_spawned");
  co_return RootSupervisorHandle{std::move(spawned->actor), std::make_shared<std::atomic<bool>>(false),
                                 std::move(spawned->join_handle)};
}

std::vector<std::int64_t> parse_restart_history(std::string_view text) {
  std::vector<std::int64_t> history;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = text.substr(0, comma);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (error == std::errc() && end == item.data() + item.size()) history.push_back(value);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return history;
}

std::string format_restart_history(const std::vector<std::int64_t>& history) {
  std::string text;
  for (auto at : history) text += (text.empty() ? "" : ",") + std::to_string(at);
  return text;
}

std::optional<std::vector<std::int64_t>> record_restart(std::vector<std::int64_t> history, std::int64_t now) {
  std::erase_if(history, [&](std::int64_t at) { return at > now || now - at >= kRootRestartWindow.count(); });
  if (history.size() >= kMaxRootRestarts) return std::nullopt;
  history.push_back(now);
  return history;
}

async::Task<void> watch_root_supervisor(actor::JoinHandle join_handle, std::shared_ptr<std::atomic<bool>> stop_requested,
                                        std::shared_ptr<RestartHost> host) {
  auto ended = co_await join_handle.join();
  if (stop_requested->load()) co_return;
  if (ended) base::log::error("corvane_desktop_lib::supervisor", "root_supervisor_meltdown");
  else base::log::error("corvane_desktop_lib::supervisor", "root_supervisor_panicked: " + ended.error().to_string());

  const char* recorded = std::getenv(kRootRestartsVariable);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto history = record_restart(parse_restart_history(recorded ? recorded : ""), now.count());
  if (!history) {
    host->give_up();
    co_return;
  }
  ::setenv(kRootRestartsVariable, format_restart_history(*history).c_str(), 1);
  host->restart();
}

namespace {

class AppRestartHost : public RestartHost {
 public:
  explicit AppRestartHost(host::AppHandle app) : app_(std::move(app)) {}
  void restart() override { app_.restart(); }
  void give_up() override {
    base::log::error("corvane_desktop_lib::supervisor", "root_supervisor_restart_limit_reached",
                     {{"restarts", kMaxRootRestarts}, {"window_seconds", kRootRestartWindow.count()}});
    std::fputs("Brevanto stopped: the root supervisor kept failing after restarts\n", stderr);
    app_.exit(1);
  }

 private:
  host::AppHandle app_;
};

}  // namespace

std::shared_ptr<RestartHost> app_restart_host(host::AppHandle app) { return std::make_shared<AppRestartHost>(std::move(app)); }

}  // namespace brevanto
