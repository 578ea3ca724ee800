#include "shortcut-plugin/events.hpp"

namespace shortcut_plugin {

using host::stock::Shortcut;
using host::stock::ShortcutState;

const host::Event<ShortcutEvent> shortcut_event{"plugin:shortcut:shortcut-event"};

void send_to_all_windows(const host::AppHandle& app, ShortcutEvent event) {
  try {
    app.emit(shortcut_event, event);
  } catch (...) {
    // A failed send is dropped: the key handler goes on.
  }
}

host::stock::GlobalShortcuts::Handler make_dictation_handler(Send send) {
  auto held = std::make_shared<std::atomic<bool>>(false);
  return [held, send = std::move(send)](host::AppHandle app, const Shortcut&, ShortcutState state) {
    const bool pressed = state == ShortcutState::pressed;
    const bool was_held = held->exchange(pressed);
    if (pressed != was_held) send(app, ShortcutEvent{static_cast<ShortcutEvent::Type>(state)});
  };
}

host::stock::GlobalShortcuts::Handler make_cancel_handler(std::shared_ptr<const std::atomic<bool>> dictation_active,
                                                          Send send) {
  return [active = std::move(dictation_active), send = std::move(send)](host::AppHandle app, const Shortcut&,
                                                                         ShortcutState state) {
    if (state == ShortcutState::pressed && active->load()) send(app, ShortcutEvent{ShortcutEvent::Type::cancelled});
  };
}

}  // namespace shortcut_plugin
