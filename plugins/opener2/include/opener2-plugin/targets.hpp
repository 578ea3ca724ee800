#pragma once
// What a page may hand to the system's opener:
// - links with the scheme http, https or mailto, without white space or control characters;
// - existing paths inside the vault folder or below the export folder (the one the user kept; no
//   hidden name below it) that are neither executable files nor ".desktop" launchers, passed on in
//   their real form; to be shown in the file manager, such paths and the files the user picked in the
//   window's chooser;
// - no program of the page's choosing: `openWith` is null, absent or "inAppBrowser" (the default handler).
// A path outside those folders is refused with one sentence, whether or not it exists: the scope is
// checked on the path's real form as far as it exists, and only a path within it is resolved whole.
#include <fs2-plugin/scope.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace opener2_plugin {

std::expected<void, std::string> check_open_with(const std::optional<std::string>& open_with);

std::expected<void, std::string> check_url(std::string_view url);

struct OpenScope {
  std::filesystem::path vault;
  std::optional<std::filesystem::path> export_folder;  // none until the user keeps one
  // Whether the user picked this file (or folder) in the calling window's chooser; none: nothing picked.
  std::function<bool(const std::filesystem::path&)> picked;
};

// The real path to open, or the refusal: "path forbidden: <path>" for a path outside the vault and the
// export folder (existing or not), a program or a launcher; the system's text for a path inside them
// that cannot be resolved.
std::expected<std::filesystem::path, std::string> resolve_openable_path(const OpenScope& scope, std::string_view path);

// The real path to show in the file manager: as resolve_openable_path, a program or launcher included,
// and a file the user picked besides.
std::expected<std::filesystem::path, std::string> resolve_revealable_path(const OpenScope& scope, std::string_view path);

}  // namespace opener2_plugin
