#include "fs-sync-core/error.hpp"

namespace fs_sync_core {

std::string VaultError::to_string() const {
  switch (kind) {
    case Kind::Unknown: return "Unknown error";
    case Kind::Io: return message;
    case Kind::Path: return "Path error: " + message;
    case Kind::Frontmatter: return frontmatter ? frontmatter->to_string() : message;
    case Kind::Markdown: return "Markdown error: " + message;
  }
  return "Unknown error";
}

VaultError VaultError::io(std::error_code code) { return {Kind::Io, code.message(), code, std::nullopt}; }

VaultError VaultError::io_message(std::string message, std::error_code code) {
  return {Kind::Io, std::move(message), code, std::nullopt};
}

VaultError VaultError::path(std::string_view text) { return {Kind::Path, std::string(text), {}, std::nullopt}; }

VaultError VaultError::from(frontmatter::FrontmatterError error) {
  std::string text = error.to_string();
  return {Kind::Frontmatter, std::move(text), {}, std::move(error)};
}

VaultError VaultError::markdown(std::string text) { return {Kind::Markdown, std::move(text), {}, std::nullopt}; }

}  // namespace fs_sync_core
