#include "ext/desktop_store.hpp"

namespace brevanto {

namespace {

template <class T>
std::expected<std::optional<T>, std::string> get_key(const host::AppHandle& app, DesktopStoreKey key) {
  auto view = desktop_store(app);
  if (!view) return std::unexpected(view.error());
  auto value = view->get<T>(desktop_store_key_name(key));
  if (!value) return std::unexpected(value.error().to_string());
  return std::move(*value);
}

template <class T>
std::expected<void, std::string> set_key(const host::AppHandle& app, DesktopStoreKey key, const T& value) {
  auto view = desktop_store(app);
  if (!view) return std::unexpected(view.error());
  auto written = view->set(desktop_store_key_name(key), value);
  if (!written) return std::unexpected(written.error().to_string());
  return {};
}

}  // namespace

std::string_view desktop_store_key_name(DesktopStoreKey key) {
  switch (key) {
    case DesktopStoreKey::OnboardingNeeded2: return "OnboardingNeeded2";
    case DesktopStoreKey::DismissedToasts: return "DismissedToasts";
    case DesktopStoreKey::OnboardingLocal: return "OnboardingLocal";
    case DesktopStoreKey::TinybaseValues: return "TinybaseValues";
    case DesktopStoreKey::PinnedTabs: return "PinnedTabs";
    case DesktopStoreKey::RecentlyOpenedSessions: return "RecentlyOpenedSessions";
  }
  return {};
}

std::expected<store2_plugin::ScopedStore, std::string> desktop_store(const host::AppHandle& app) {
  auto view = store2_plugin::scoped_store(app, "desktop");
  if (!view) return std::unexpected(view.error().to_string());
  return std::move(*view);
}

std::expected<bool, std::string> get_onboarding_needed(const host::AppHandle& app) {
  auto value = get_key<bool>(app, DesktopStoreKey::OnboardingNeeded2);
  if (!value) return std::unexpected(value.error());
  return value->value_or(true);
}

std::expected<void, std::string> set_onboarding_needed(const host::AppHandle& app, bool value) {
  return set_key(app, DesktopStoreKey::OnboardingNeeded2, value);
}

std::expected<std::vector<std::string>, std::string> get_dismissed_toasts(const host::AppHandle& app) {
  auto value = get_key<std::vector<std::string>>(app, DesktopStoreKey::DismissedToasts);
  if (!value) return std::unexpected(value.error());
  return value->value_or(std::vector<std::string>{});
}

std::expected<void, std::string> set_dismissed_toasts(const host::AppHandle& app, std::vector<std::string> value) {
  return set_key(app, DesktopStoreKey::DismissedToasts, value);
}

std::expected<std::optional<std::string>, std::string> get_tinybase_values(const host::AppHandle& app) {
  return get_key<std::string>(app, DesktopStoreKey::TinybaseValues);
}

std::expected<std::optional<std::string>, std::string> get_pinned_tabs(const host::AppHandle& app) {
  return get_key<std::string>(app, DesktopStoreKey::PinnedTabs);
}

std::expected<void, std::string> set_pinned_tabs(const host::AppHandle& app, std::string value) {
  return set_key(app, DesktopStoreKey::PinnedTabs, value);
}

std::expected<std::optional<std::string>, std::string> get_recently_opened_sessions(const host::AppHandle& app) {
  return get_key<std::string>(app, DesktopStoreKey::RecentlyOpenedSessions);
}

std::expected<void, std::string> set_recently_opened_sessions(const host::AppHandle& app, std::string value) {
  return set_key(app, DesktopStoreKey::RecentlyOpenedSessions, value);
}

}  // namespace brevanto
