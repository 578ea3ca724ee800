#pragma once
// The error of every vault library operation; its display text is what the front end receives.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <frontmatter/document.hpp>

namespace fs_sync_core {

// The target every log event of the vault library is written under.
inline constexpr std::string_view kLogTarget = "fs_sync_core";

// Texts of the Path kind.
namespace path_code {
inline constexpr std::string_view folder_path_absolute_not_allowed = "folder_path_absolute_not_allowed";
inline constexpr std::string_view folder_path_empty_segment = "folder_path_empty_segment";
inline constexpr std::string_view folder_path_traversal_not_allowed = "folder_path_traversal_not_allowed";
inline constexpr std::string_view session_id_invalid = "session_id_invalid";
inline constexpr std::string_view folder_materials_root_not_allowed = "folder_materials_root_not_allowed";
inline constexpr std::string_view path_traversal_not_allowed = "path_traversal_not_allowed";
inline constexpr std::string_view path_outside_base = "path_outside_base";
inline constexpr std::string_view path_parent_missing = "path_parent_missing";
inline constexpr std::string_view path_outside_vault_folders = "path_outside_vault_folders";
}  // namespace path_code

struct VaultError {
  enum class Kind { Unknown, Io, Path, Frontmatter, Markdown };
  Kind kind = Kind::Unknown;
  // Io: the error's own text; Path: the code or sentence; Markdown: the text.
  std::string message;
  std::error_code code;  // Io: the system code, when there is one
  std::optional<frontmatter::FrontmatterError> frontmatter;

  // "Unknown error", the Io text, "Path error: <text>", the FrontmatterError's text,
  // "Markdown error: <text>".
  std::string to_string() const;

  static VaultError io(std::error_code code);
  static VaultError io_message(std::string message, std::error_code code = {});
  static VaultError path(std::string_view text);
  static VaultError from(frontmatter::FrontmatterError error);
  static VaultError markdown(std::string text);
};

template <class T>
using VaultResult = std::expected<T, VaultError>;

}  // namespace fs_sync_core
