// The application-wide window-event handler and the instruction-close task.
#include "internal.hpp"

#include <async/clock.hpp>
#include <async/task.hpp>
#include <base/log.hpp>

#include <chrono>

namespace windows_plugin {

namespace {

async::Task<void> instruction_close_task(host::AppHandle app, SavedFrame frame) {
  if (auto sent = app_window_emit_navigate(app, AppWindow::main(), Navigate{"/app", std::nullopt}); !sent)
    base::log::warn("windows", "instruction close navigation failed", {{"error", sent.error().to_string()}});
  co_await async::sleep(std::chrono::milliseconds(100));
  auto restored = co_await restore_saved_frame(app, AppWindow::main(), frame);
  if (!restored)
    base::log::warn("windows", "instruction close frame restore failed", {{"error", restored.error().to_string()}});
  if (auto hidden = app_window_hide(app, AppWindow::main()); !hidden)
    base::log::warn("windows", "instruction close hide failed", {{"error", hidden.error().to_string()}});
}

void close_requested(host::AppHandle& app, host::WindowEvent& event) {
  auto kind = app_window_from_label(event.label);
  if (!kind) {
    base::log::warn("windows", "window_parse_error: " + kind.error().to_string(), {});
    return;
  }
  if (!kind->is_main()) return;
  auto window = app.window(event.label);
  if (auto saved = app.try_state<SavedFrames>())
    if (auto frame = saved->take("main")) {
      event.prevent_close();
      async::spawn(app.executor(), instruction_close_task(app, *frame)).detach();
      return;
    }
  if (window)
    if (auto fullscreen = window->is_fullscreen(); fullscreen && *fullscreen) (void)window->set_fullscreen(false);
  if (app_window_hide(app, AppWindow::main())) event.prevent_close();
}

}  // namespace

void on_app_window_event(host::AppHandle app, host::WindowEvent& event) {
  const auto& label = event.label;
  if (label == kFloatingBarLabel || label == kLiveCaptionLabel) {
    if (std::holds_alternative<host::WindowEvent::CloseRequested>(event.kind)) {
      event.prevent_close();
      if (label == kFloatingBarLabel) (void)floating_bar_hide(app);
      else (void)hide_live_caption_window(app);
    } else if (std::holds_alternative<host::WindowEvent::Destroyed>(event.kind)) {
      clear_window_state(app, label);
    }
    return;
  }
  if (const auto* resized = std::get_if<host::WindowEvent::Resized>(&event.kind)) {
    auto window = app.window(label);
    auto scale = window ? window->scale_factor() : std::expected<double, host::Error>(std::unexpected(host::Error("")));
    if (!scale) return;
    if (auto pending = app.try_state<PendingFrames>())
      if (auto frame = pending->take_if_size_matches(label, resized->size.width / *scale, resized->size.height / *scale))
        (void)window->set_logical_position({frame->x, frame->y});
  } else if (std::holds_alternative<host::WindowEvent::Destroyed>(event.kind)) {
    clear_window_state(app, label);
  } else if (const auto* focus = std::get_if<host::WindowEvent::Focused>(&event.kind); focus && !focus->focused) {
    auto kind = app_window_from_label(label);
    if (!kind || !kind->is_main()) return;
    if (auto saved = app.try_state<SavedFrames>(); saved && saved->contains("main"))
      if (auto window = app.window(label)) (void)window->set_always_on_top(true);
  } else if (std::holds_alternative<host::WindowEvent::CloseRequested>(event.kind)) {
    close_requested(app, event);
  }
}

}  // namespace windows_plugin
