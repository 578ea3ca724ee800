#pragma once
// The app shell's interface state: the scope "desktop" of store.json, kept by the store2 plugin
// (which must be registered). Nothing is cached here. Errors are the store's texts, for the front end.
#include <host/app_handle.hpp>
#include <store2-plugin/store.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace brevanto {

enum class DesktopStoreKey { OnboardingNeeded2, DismissedToasts, OnboardingLocal, TinybaseValues, PinnedTabs, RecentlyOpenedSessions };

// The JSON member name: the key's name exactly.
std::string_view desktop_store_key_name(DesktopStoreKey key);

std::expected<store2_plugin::ScopedStore, std::string> desktop_store(const host::AppHandle& app);

std::expected<bool, std::string> get_onboarding_needed(const host::AppHandle& app);  // true when unset
std::expected<void, std::string> set_onboarding_needed(const host::AppHandle& app, bool value);
std::expected<std::vector<std::string>, std::string> get_dismissed_toasts(const host::AppHandle& app);
std::expected<void, std::string> set_dismissed_toasts(const host::AppHandle& app, std::vector<std::string> value);
std::expected<std::optional<std::string>, std::string> get_tinybase_values(const host::AppHandle& app);
std::expected<std::optional<std::string>, std::string> get_pinned_tabs(const host::AppHandle& app);
std::expected<void, std::string> set_pinned_tabs(const host::AppHandle& app, std::string value);
std::expected<std::optional<std::string>, std::string> get_recently_opened_sessions(const host::AppHandle& app);
std::expected<void, std::string> set_recently_opened_sessions(const host::AppHandle& app, std::string value);

}  // namespace brevanto
