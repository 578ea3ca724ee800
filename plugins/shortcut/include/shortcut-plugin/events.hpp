#pragma once
// The shortcut plugin's wire records: the native hotkey and its options (read and checked, then not
// used on Linux), and the event sent to every window when the dictation shortcut goes down or up or
// a dictation is cancelled with Escape.
#include <host/event.hpp>
#include <host/global_shortcut.hpp>
#include <host/types.hpp>
#include <json/schema.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace shortcut_plugin {

enum class Modifier : std::uint8_t { command, rightcommand, option, shift, control, fn };

constexpr auto json_schema(json::tag<Modifier>) {
  return json::string_enum<Modifier>({{"command", Modifier::command},
                                      {"rightcommand", Modifier::rightcommand},
                                      {"option", Modifier::option},
                                      {"shift", Modifier::shift},
                                      {"control", Modifier::control},
                                      {"fn", Modifier::fn}});
}

struct HotKey {
  std::optional<std::uint16_t> key;
  std::vector<Modifier> modifiers;  // in the given order, repeats kept
  friend bool operator==(const HotKey&, const HotKey&) = default;
};

constexpr auto json_schema(json::tag<HotKey>) {
  return json::record<HotKey>("HotKey", json::field("key", &HotKey::key), json::field("modifiers", &HotKey::modifiers));
}

struct Options {
  bool use_double_tap_only = false;
  bool double_tap_lock_enabled = true;
  std::uint64_t minimum_key_time_ms = 150;
  friend bool operator==(const Options&, const Options&) = default;
};

constexpr auto json_schema(json::tag<Options>) {
  return json::record<Options>("Options", json::field("useDoubleTapOnly", &Options::use_double_tap_only).or_default(),
                               json::field("doubleTapLockEnabled", &Options::double_tap_lock_enabled).or_default(),
                               json::field("minimumKeyTimeMs", &Options::minimum_key_time_ms).or_default());
}

// What happened to the shortcut. `pressed` and `released` have the ordinals of the service's key
// states; `discarded` is never sent here (the front end treats it as a cancel).
struct ShortcutEvent {
  enum class Type : std::uint8_t { pressed, released, cancelled, discarded };
  Type type = Type::pressed;
  friend bool operator==(const ShortcutEvent&, const ShortcutEvent&) = default;
};

constexpr auto json_schema(json::tag<ShortcutEvent::Type>) {
  return json::string_enum<ShortcutEvent::Type>({{"pressed", ShortcutEvent::Type::pressed},
                                                 {"released", ShortcutEvent::Type::released},
                                                 {"cancelled", ShortcutEvent::Type::cancelled},
                                                 {"discarded", ShortcutEvent::Type::discarded}});
}
constexpr auto json_schema(json::tag<ShortcutEvent>) {
  return json::record<ShortcutEvent>("ShortcutEvent", json::field("type", &ShortcutEvent::type));
}

// The typed event "shortcut-event" of the plugin "shortcut", as windows listen to it.
extern const host::Event<ShortcutEvent> shortcut_event;

// How a handler delivers an event; the plugin's sends to every window and drops failures.
using Send = std::function<void(const host::AppHandle&, ShortcutEvent)>;
void send_to_all_windows(const host::AppHandle& app, ShortcutEvent event);

// The dictation shortcut's handler: `pressed` when the key goes down while not held, `released` when
// it comes up after a delivered press. Each handler has a `held` flag of its own, false at first.
host::stock::GlobalShortcuts::Handler make_dictation_handler(Send send = send_to_all_windows);

// An Escape shortcut's handler: `cancelled` on a press while `dictation_active`; releases send nothing.
host::stock::GlobalShortcuts::Handler make_cancel_handler(std::shared_ptr<const std::atomic<bool>> dictation_active,
                                                          Send send = send_to_all_windows);

}  // namespace shortcut_plugin

template <>
struct host::Describe<shortcut_plugin::Modifier> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"Modifier", host::StringEnum{{"command", "rightcommand", "option", "shift", "control", "fn"}}, ""});
  }
};

template <>
struct host::Describe<shortcut_plugin::HotKey> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using Kind = host::TypeDesc::Kind;
    return types.add(
        {"HotKey",
         host::Record{{{"key", host::TypeDesc::wrap(Kind::optional, host::TypeDesc::of(Kind::u32)), false},
                       {"modifiers", host::describe<std::vector<shortcut_plugin::Modifier>>(types), false}}},
         ""});
  }
};

template <>
struct host::Describe<shortcut_plugin::Options> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using Kind = host::TypeDesc::Kind;
    return types.add({"Options",
                      host::Record{{{"useDoubleTapOnly", host::TypeDesc::of(Kind::boolean), true},
                                    {"doubleTapLockEnabled", host::TypeDesc::of(Kind::boolean), true},
                                    {"minimumKeyTimeMs", host::TypeDesc::of(Kind::u64), true}}},
                      ""});
  }
};

template <>
struct host::Describe<shortcut_plugin::ShortcutEvent> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add(
        {"ShortcutEvent",
         host::InternalUnion{"type", {{"pressed", {}}, {"released", {}}, {"cancelled", {}}, {"discarded", {}}}},
         ""});
  }
};
