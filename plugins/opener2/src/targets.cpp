#include "opener2-plugin/targets.hpp"

#include <storage/io_error.hpp>
#include <storage/path_inside.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace opener2_plugin {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::expected<void, std::string> check_open_with(const std::optional<std::string>& open_with) {
  if (!open_with || *open_with == "inAppBrowser") return {};
  return std::unexpected("openWith is not supported");
}

std::expected<void, std::string> check_url(std::string_view url) {
  const auto refused = std::unexpected("only http, https and mailto links can be opened");
  if (std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return refused;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return refused;
  const std::string scheme = lower(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto" && !rest.empty()) return {};
  if ((scheme == "http" || scheme == "https") && rest.starts_with("//") && rest.size() > 2 && rest[2] != '/') return {};
  return refused;
}

namespace {

enum class Use { open, reveal };

bool in_scope(const OpenScope& scope, const fs::path& real, Use use) {
  auto vault = fs2_plugin::real_path(scope.vault, true);
  if (vault && storage::path_inside(*vault, real)) return true;
  if (scope.export_folder && fs2_plugin::below_export_folder(*scope.export_folder, real)) return true;
  return use == Use::reveal && scope.picked && scope.picked(real);
}

std::expected<fs::path, std::string> resolve_path(const OpenScope& scope, std::string_view path, Use use) {
  const fs::path given(path);
  const auto forbidden = std::unexpected("path forbidden: " + given.string());
  if (!given.is_absolute()) return forbidden;
  // The scope first, on the real form as far as the path exists: whatever lies outside (there or not,
  // readable or not) gets the same answer.
  auto lexical = fs2_plugin::real_path(given, true);
  if (!lexical || !in_scope(scope, *lexical, use)) return forbidden;
  std::error_code error;
  const fs::path real = fs::canonical(given, error);
  if (error) return std::unexpected(storage::IoError::from_code(error).message);
  if (!in_scope(scope, real, use)) return forbidden;
  if (use == Use::reveal) return real;
  struct stat info {};
  if (::stat(real.c_str(), &info) != 0) return std::unexpected(storage::IoError::from_errno(errno).message);
  const bool executable = S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  if (executable || lower(real.extension().string()) == ".desktop") return forbidden;
  return real;
}

}  // namespace

std::expected<fs::path, std::string> resolve_openable_path(const OpenScope& scope, std::string_view path) {
  return resolve_path(scope, path, Use::open);
}

std::expected<fs::path, std::string> resolve_revealable_path(const OpenScope& scope, std::string_view path) {
  return resolve_path(scope, path, Use::reveal);
}

}  // namespace opener2_plugin
