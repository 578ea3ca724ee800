// The dictation shortcut and the Escape shortcuts: configure and set_active.
#include "global.hpp"

namespace shortcut_plugin {

using host::stock::Key;
using host::stock::Modifiers;

namespace {

// Unregisters the cancel shortcuts, last first; an entry leaves the list only once the service let it go.
std::expected<void, std::string> remove_cancel_shortcuts(ShortcutService& service, std::vector<Shortcut>& listed) {
  while (!listed.empty()) {
    if (auto removed = service.unregister_shortcut(listed.back()); !removed)
      return std::unexpected(removed.error().to_string());
    listed.pop_back();
  }
  return {};
}

}  // namespace

std::expected<Shortcut, std::string> parse_dictation_shortcut(std::string_view text) {
  auto parsed = host::stock::parse_shortcut(text);
  if (!parsed) return std::unexpected("Invalid dictation shortcut: " + parsed.error().to_string());
  if (parsed->modifiers == Modifiers::none) return std::unexpected("Choose a shortcut with Control, Alt, Shift, or Command.");
  if (parsed->key == Key::Escape)
    return std::unexpected("Escape is reserved for cancelling dictation. Choose another key.");
  return *parsed;
}

std::expected<void, std::string> validate_dictation_shortcut(std::string_view text, bool service_available) {
  if (auto parsed = parse_dictation_shortcut(text); !parsed) return std::unexpected(parsed.error());
  if (!service_available) return std::unexpected(std::string(kUnavailable));
  return {};
}

async::Task<std::expected<void, std::string>> configure(host::AppHandle app, ServiceLookup lookup,
                                                        GlobalState state, std::optional<std::string> text) {
  const auto service = lookup(app);
  if (text)
    if (auto valid = validate_dictation_shortcut(*text, service != nullptr); !valid) co_return valid;
  auto& guarded = *state.guarded;
  auto guard = co_await guarded.lock.lock();
  state.dictation_active->store(false);
  if (!service) {
    if (text || guarded.current_shortcut || !guarded.cancel_shortcuts.empty())
      co_return std::unexpected(std::string(kUnavailable));
    co_return std::expected<void, std::string>{};
  }
  if (auto removed = remove_cancel_shortcuts(*service, guarded.cancel_shortcuts); !removed) co_return removed;
  if (guarded.current_shortcut) {
    if (auto removed = service->unregister_shortcut(*guarded.current_shortcut); !removed)
      co_return std::unexpected(removed.error().to_string());
    guarded.current_shortcut.reset();
  }
  if (!text) co_return std::expected<void, std::string>{};
  auto shortcut = parse_dictation_shortcut(*text);
  if (!shortcut) co_return std::unexpected(shortcut.error());
  if (auto registered = service->register_shortcut(*shortcut, make_dictation_handler()); !registered)
    co_return std::unexpected("Could not register dictation shortcut. It may be used by another app: " +
                              registered.error().to_string());
  guarded.current_shortcut = *shortcut;
  co_return std::expected<void, std::string>{};
}

async::Task<std::expected<void, std::string>> set_active(host::AppHandle app, ServiceLookup lookup,
                                                         GlobalState state, bool active) {
  auto& guarded = *state.guarded;
  auto guard = co_await guarded.lock.lock();
  state.dictation_active->store(active);
  const auto service = lookup(app);
  if (!service) co_return std::expected<void, std::string>{};
  if (!active) co_return remove_cancel_shortcuts(*service, guarded.cancel_shortcuts);

  std::vector<Shortcut> candidates{Shortcut{Modifiers::none, Key::Escape}};
  if (guarded.current_shortcut) candidates.push_back(Shortcut{guarded.current_shortcut->modifiers, Key::Escape});
  for (const auto& candidate : candidates) {
    if (std::ranges::find(guarded.cancel_shortcuts, candidate) != guarded.cancel_shortcuts.end()) continue;
    if (auto registered = service->register_shortcut(candidate, make_cancel_handler(state.dictation_active));
        !registered)
      co_return std::unexpected(registered.error().to_string());
    guarded.cancel_shortcuts.push_back(candidate);
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace shortcut_plugin
