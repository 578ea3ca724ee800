#pragma once
// The "global-shortcut" facility: system-wide key combinations that fire while the application is not
// focused. On Linux it grabs the keys on the X11 root window through its own display connection and
// event thread, independent of GTK. Without an X11 display (Wayland session, headless run) the facility
// cannot be created and the application runs without it.
//
//   auto plugin = host::stock::global_shortcut_plugin();   // fails without an X11 display
//   if (plugin) app.add_plugin(std::move(*plugin));
//   ...
//   auto shortcuts = app.try_state<host::stock::GlobalShortcuts>();
//   auto shortcut = host::stock::parse_shortcut("CommandOrControl+Shift+Space");
//   shortcuts->register_shortcut(*shortcut, [](host::AppHandle app, const auto& s, auto state) { ... });
#include "host/app_handle.hpp"
#include "host/error.hpp"
#include "host/plugin.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace host::stock {

// A set of modifiers. `super` is the Windows / Command key.
enum class Modifiers : std::uint8_t { none = 0, alt = 1 << 0, control = 1 << 1, shift = 1 << 2, super = 1 << 3 };

constexpr Modifiers operator|(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Modifiers operator&(Modifiers a, Modifiers b) {
  return static_cast<Modifiers>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr bool contains(Modifiers set, Modifiers modifier) { return (set & modifier) == modifier; }

// The main key of a shortcut, named after the W3C KeyboardEvent.code values (the names the parser
// takes).
enum class Key : std::uint8_t {
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Backquote, Backslash, BracketLeft, BracketRight, Comma, Equal, Minus, Period, Quote, Semicolon, Slash,
  Backspace, Enter, Space, Tab,
  Delete, End, Home, Insert, PageDown, PageUp,
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadAdd, NumpadDecimal, NumpadDivide, NumpadEnter, NumpadEqual, NumpadMultiply, NumpadSubtract,
  Escape,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  PrintScreen, ScrollLock, Pause,
  AudioVolumeDown, AudioVolumeMute, AudioVolumeUp, MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
};

// One key combination: a modifier set and exactly one key.
struct Shortcut {
  Modifiers modifiers = Modifiers::none;
  Key key = Key::Escape;

  // A number that identifies the combination, derived from the modifiers and the key.
  std::uint32_t id() const { return static_cast<std::uint32_t>(modifiers) << 8 | static_cast<std::uint32_t>(key); }
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// "Control+Alt+Shift+Super+KeyK": the modifiers in this order, then the key's name.
std::string to_string(const Shortcut& shortcut);

// Reads an accelerator text: tokens separated by "+", letter case ignored, blanks around the tokens of
// a text of several tokens ignored. Modifiers first (ALT, OPTION; CTRL, CONTROL; SHIFT; SUPER, CMD,
// COMMAND; CMDORCTRL, CMDORCONTROL, COMMANDORCTRL, COMMANDORCONTROL give Control here), then exactly one
// key: a name of `Key`, or a short form (A, 1, Esc, Up, Return, the characters of the punctuation keys).
// A text of one token is a key alone. The error texts reach the user.
std::expected<Shortcut, Error> parse_shortcut(std::string_view text);

// The states a handler receives, in this order of ordinals.
enum class ShortcutState : std::uint8_t { pressed, released };

// The service the "global-shortcut" plugin places in managed state. A cheap handle, safe to use from
// any thread. A registered combination calls its handler once with `pressed` when it goes down (key
// repeat does not call again) and once with `released` when its key comes up, whichever modifiers are
// still held then. CapsLock and NumLock do not matter.
//
// Handlers run on the application's executor, one at a time and in the order of the key events. Once
// `unregister_shortcut` has returned, the handler is called no more, except by a call that was already
// starting. An exception escaping a handler is logged and dropped. The application comes with each
// call: a handler that kept an AppHandle of its own would keep the application alive from its state.
class GlobalShortcuts {
 public:
  using Handler = std::function<void(AppHandle app, const Shortcut& shortcut, ShortcutState state)>;
  struct Impl;

  explicit GlobalShortcuts(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Fails when this service already holds the combination, when another application has grabbed it,
  // or when the keyboard has no key for it.
  std::expected<void, Error> register_shortcut(const Shortcut& shortcut, Handler handler) const;
  // Releases the grab; fails when the combination is not registered here.
  std::expected<void, Error> unregister_shortcut(const Shortcut& shortcut) const;
  bool is_registered(const Shortcut& shortcut) const;
  void unregister_all() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Opens the X11 display connection and returns the plugin "global-shortcut", whose set-up step places
// a GlobalShortcuts in managed state with nothing registered. Fails with "no X11 display for global
// shortcuts" when DISPLAY is unset, with "global shortcuts are not available in a Wayland session" when
// WAYLAND_DISPLAY is set (grabs on its X server would only see keys meant for X clients), and with
// "cannot open the X11 display "<name>" for global shortcuts". The connection and its thread end with
// the application's state.
std::expected<Plugin, Error> global_shortcut_plugin();

}  // namespace host::stock
