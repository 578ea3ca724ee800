#pragma once
// What a page may hand to the system's opener:
// - links with the scheme http, https or mailto, without white space or control characters;
// - existing paths inside the vault folder or below the export folder (kept by the back end; no
//   hidden name below it) that are neither executable files nor ".desktop" launchers, passed on in
//   their real form;
// - no program of the page's choosing: `openWith` is null, absent or "inAppBrowser" (the default handler).
#include <fs2-plugin/scope.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace opener2_plugin {

std::expected<void, std::string> check_open_with(const std::optional<std::string>& open_with);

std::expected<void, std::string> check_url(std::string_view url);

struct OpenScope {
  std::filesystem::path vault;
  std::optional<std::filesystem::path> export_folder;
};

// The real path to open, or the refusal ("path forbidden: <path>", or the system's text when the path
// cannot be resolved).
std::expected<std::filesystem::path, std::string> resolve_openable_path(const OpenScope& scope, std::string_view path);

}  // namespace opener2_plugin
