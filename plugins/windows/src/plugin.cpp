// The plugin: its 25 commands (and the floating bar's drag request), typed events, managed states and hooks.
#include "frames.hpp"
#include "internal.hpp"
#include "overlays.hpp"
#include "show.hpp"

#include <host/stock.hpp>

namespace windows_plugin {

namespace {

using host::Call;
using host::Task;
using Result = std::expected<void, WindowsPluginError>;
template <class T>
using Answer = std::expected<T, WindowsPluginError>;

host::CommandTable windows_commands() {
  host::CommandTable t;
  t.event(events::navigate)
      .event(events::window_destroyed)
      .event(events::open_tab)
      .event(events::visibility)
      .event(events::webview_health_check)
      .event(events::floating_bar_stop)
      .event(events::floating_bar_dictation_action)
      .event(events::floating_bar_open_main)
      .event(events::floating_bar_overlay_state)
      .event(events::floating_bar_overlay_amplitude)
      .event(events::live_caption_overlay_state)
      .event(events::floating_bar_settings_change);

  t.add("window_show", {"window"}, [](const Call& call, AppWindow window) -> Task<Result> {
    if (auto allowed = may_act_on(call, window); !allowed) co_return allowed;
    auto shown = co_await window_show(call.app, std::move(window));
    co_return shown;
  });
  t.add("window_hide", {"window"}, [](const Call& call, AppWindow window) -> Task<Result> {
    if (auto allowed = may_act_on(call, window); !allowed) co_return allowed;
    co_return app_window_hide(call.app, window);
  });
  t.add("window_destroy", {"window"}, [](const Call& call, AppWindow window) -> Task<Result> {
    if (auto allowed = may_act_on(call, window); !allowed) co_return allowed;
    co_return app_window_destroy(call.app, window);
  });
  t.add("window_navigate", {"window", "path"}, [](const Call& call, AppWindow window, std::string path) -> Task<Result> {
    if (auto allowed = may_act_on(call, window); !allowed) co_return allowed;
    co_return app_window_navigate(call.app, window, std::move(path));
  });
  t.add("window_emit_navigate", {"window", "event"},
        [](const Call& call, AppWindow window, Navigate event) -> Task<Result> {
          if (auto allowed = may_act_on(call, window); !allowed) co_return allowed;
          co_return app_window_emit_navigate(call.app, window, std::move(event));
        });
  t.add("window_is_exists", {"window"}, [](const Call& call, AppWindow window) -> Task<Answer<bool>> {
    if (auto allowed = may_act_on(call, window); !allowed) co_return std::unexpected(allowed.error());
    co_return app_window_exists(call.app, window);
  });
  t.add("window_is_occluded", {"window"}, [](const Call& call, AppWindow window) -> Task<Answer<bool>> {
    if (auto allowed = may_act_on(call, window); !allowed) co_return std::unexpected(allowed.error());
    co_return false;
  });
  t.add("webview_health_ack", {"request_id"}, [](const Call& call, std::string request_id) -> Task<Result> {
    if (auto checks = call.app.try_state<WebviewHealthChecks>()) (void)checks->ack(call.window_label(), request_id);
    co_return Result{};
  });
  t.add("webview_health_ready", {}, [](const Call& call) -> Task<Result> {
    if (auto checks = call.app.try_state<WebviewHealthChecks>()) checks->mark_ready(call.window_label());
    co_return Result{};
  });
  t.add("window_set_frame_animated", {"window", "anchor", "width", "height"},
        [](const Call& call, AppWindow window, Anchor anchor, double width, double height) -> Task<Result> {
          if (auto allowed = may_act_on(call, window); !allowed) co_return allowed;
          auto done = co_await window_set_frame_animated(call.app, std::move(window), anchor, width, height);
          co_return done;
        });
  t.add("window_save_frame", {"window"}, [](const Call& call, AppWindow window) -> Task<Result> {
    if (auto allowed = may_act_on(call, window); !allowed) co_return allowed;
    auto done = co_await window_save_frame(call.app, std::move(window));
    co_return done;
  });
  t.add("window_restore_frame_animated", {"window"}, [](const Call& call, AppWindow window) -> Task<Result> {
    if (auto allowed = may_act_on(call, window); !allowed) co_return allowed;
    auto done = co_await window_restore_frame_animated(call.app, std::move(window));
    co_return done;
  });
  t.add("window_expand_width", {"expansion_px", "max_current_width", "check_monitor_space", "expand_left", "restore_on_close"},
        [](const Call& call, std::uint32_t expansion, std::optional<std::uint32_t> max_width, bool check_space,
           bool expand_left, bool restore_on_close) -> Task<Result> {
          co_return window_expand_width(call.app, call.window_label(), expansion, max_width, check_space, expand_left,
                                        restore_on_close);
        });
  t.add("window_restore_width", {}, [](const Call& call) -> Task<Result> {
    co_return window_restore_width(call.app, call.window_label());
  });
  t.add("set_show_app_in_dock", {"show"}, [](const Call& call, bool show) -> Task<Result> {
    if (auto dock = call.app.try_state<ShowAppInDock>()) dock->value.exchange(show);
    co_return Result{};
  });
  t.add("floating_bar_show", {}, [](const Call& call) -> Task<Result> { co_return floating_bar_show(call.app); });
  t.add("floating_bar_hide", {}, [](const Call& call) -> Task<Result> { co_return floating_bar_hide(call.app); });
  t.add("floating_bar_update", {"state"}, [](const Call& call, FloatingBarState state) -> Task<Result> {
    co_return floating_bar_update(call.app, std::move(state));
  });
  t.add("floating_bar_update_amplitude", {"amplitude"}, [](const Call& call, double amplitude) -> Task<Result> {
    floating_bar_update_amplitude(call.app, amplitude);
    co_return Result{};
  });
  t.add("floating_bar_fit_content", {"width", "height"}, [](const Call& call, double width, double height) -> Task<Result> {
    co_return floating_bar_fit_content(call.app, width, height);
  });
  t.add("floating_bar_current_state", {}, [](const Call& call) -> Task<std::optional<FloatingBarState>> {
    co_return floating_bar_current_state(call.app);
  });
  t.add("live_caption_show", {}, [](const Call& call) -> Task<Result> { co_return hide_live_caption_window(call.app); });
  t.add("live_caption_hide", {}, [](const Call& call) -> Task<Result> { co_return hide_live_caption_window(call.app); });
  t.add("live_caption_update", {"state"}, [](const Call& call, LiveCaptionState) -> Task<Result> {
    co_return hide_live_caption_window(call.app);
  });
  t.add("live_caption_current_state", {}, [](const Call& call) -> Task<std::optional<LiveCaptionState>> {
    co_return live_caption_current_state(call.app);
  });
  // The floating bar has no title bar: its page asks for a move when the pointer goes down on it.
  t.add(
      "window_begin_move_drag", {},
      [](const Call& call) -> Task<Result> {
        auto window = call.app.window(call.window_label());
        if (!window) co_return std::unexpected(WindowsPluginError(WindowsPluginError::WindowNotFound{call.window_label()}));
        // The user puts the bar somewhere else: the next fit reads where from the window.
        if (call.window_label() == kFloatingBarLabel)
          if (auto caches = call.app.try_state<OverlayCaches>()) caches->set_bar_placed(std::nullopt);
        co_return framework(window->begin_move_drag());
      },
      "Lets the window system move the calling window with the pointer, from a press on its drag handle. "
      "Nothing moves in headless mode.");
  return t;
}

template <class T>
void manage_once(const host::AppHandle& app) {
  if (!app.try_state<T>()) app.manage(T{});
}

}  // namespace

host::Plugin windows_plugin_init() {
  host::Plugin plugin;
  plugin.name = "windows";
  plugin.commands = windows_commands();
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    manage_once<OverlayCaches>(app);
    manage_once<WindowReadyWaiters>(app);
    manage_once<WebviewHealthChecks>(app);
    manage_once<ShowAppInDock>(app);
    manage_once<SavedFrames>(app);
    manage_once<PendingFrames>(app);
    manage_once<WindowExpansions>(app);
    return {};
  };
  plugin.on_page_load = [](host::AppHandle app, const host::PageLoad& load) {
    if (auto waiters = app.try_state<WindowReadyWaiters>()) waiters->notify(load.label);
  };
  plugin.on_run_event = [](host::AppHandle app, host::RunEvent& event) {
    if (event.kind == host::RunEvent::Kind::exit_requested)
      (void)host::stock::save_window_state(app, host::stock::state_flags::all);
  };
  // Every close request saves the windows' state, also when the close is then prevented.
  plugin.on_window_event = [](host::AppHandle app, host::WindowEvent& event) {
    if (std::holds_alternative<host::WindowEvent::CloseRequested>(event.kind))
      (void)host::stock::save_window_state(app, host::stock::state_flags::all);
    const bool reshaped = std::holds_alternative<host::WindowEvent::Resized>(event.kind) ||
                          std::holds_alternative<host::WindowEvent::Moved>(event.kind);
    if (reshaped && event.label == kFloatingBarLabel) floating_bar_reshaped(app);
  };
  return plugin;
}

}  // namespace windows_plugin
