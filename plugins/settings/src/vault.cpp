#include "settings-plugin/vault.hpp"

#include <storage/private_files.hpp>

#include "settings-plugin/document.hpp"

#include <base/log.hpp>
#include <platform/dirs.hpp>
#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace settings_plugin {

namespace fs = std::filesystem;

namespace {

constexpr std::array kVaultFolders = {"sessions", "humans", "organizations", "chats", "prompts", "plugins"};
constexpr std::array kVaultFiles = {"AGENTS.md", "settings.json", "events.json", "calendars.json",
                                    "templates.json", "store.json"};

using Result = std::expected<void, storage::IoError>;

storage::IoError io_error(std::error_code code) { return storage::IoError::from_code(code); }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string expand_variables(std::string_view text, const fs::path& default_base) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    const bool braced = i + 1 < text.size() && text[i + 1] == '{';
    std::size_t start = i + (braced ? 2 : 1), end = start;
    while (end < text.size() && is_name_char(text[end])) ++end;
    const bool well_formed = end > start && (!braced || (end < text.size() && text[end] == '}'));
    if (!well_formed) {
      out += text[i++];
      continue;
    }
    const std::string name(text.substr(start, end - start));
    const std::size_t after = end + (braced ? 1 : 0);
    if (name == "DEFAULT") {
      out += default_base.string();
    } else if (const char* value = std::getenv(name.c_str())) {
      out += value;
    } else {
      out += text.substr(i, after - i);
    }
    i = after;
  }
  return out;
}

bool is_inside(const fs::path& path, const fs::path& root) {
  auto [root_end, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

Result remove_dir_if_present(const fs::path& dir) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(dir, error))) return {};
  fs::remove_all(dir, error);
  if (error) return std::unexpected(io_error(error));
  return {};
}

Result remove_file_if_present(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return {};
  fs::remove(file, error);
  if (error) return std::unexpected(io_error(error));
  return {};
}

}  // namespace

std::optional<nlohmann::json> read_global_document(const fs::path& base) {
  auto document = read_settings_document(base / "global.json");
  if (!document) return std::nullopt;
  std::error_code error;
  if (!fs::exists(base / "global.json", error)) return std::nullopt;
  return std::move(*document);
}

fs::path expand_vault_path(std::string_view text, const fs::path& default_base) {
  std::string expanded = expand_variables(text, default_base);
  const bool leading_tilde = !text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/' || text[1] == '\\');
  if (leading_tilde) {
    if (auto home = platform::home_dir()) {
      std::string rest = expanded.substr(1);
      if (!rest.empty() && rest[0] == '\\') rest[0] = '/';
      expanded = home->string() + rest;
    }
  }
  return fs::path(expanded);
}

std::optional<std::string> read_vault_path_text(const fs::path& base) {
  auto document = read_global_document(base);
  if (!document || !document->is_object()) return std::nullopt;
  auto found = document->find("vault_path");
  if (found == document->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<fs::path> read_vault_path_setting(const fs::path& base, const fs::path& default_base) {
  auto text = read_vault_path_text(base);
  if (!text) return std::nullopt;
  return expand_vault_path(*text, default_base);
}

Result copy_dir_recursive(const fs::path& source, const fs::path& target, const fs::path& root) {
  std::error_code error;
  fs::directory_iterator entries(source, error);
  if (error) return std::unexpected(io_error(error));
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(io_error(error));
    const auto& entry = *it;
    const auto status = entry.symlink_status(error);
    if (error) return std::unexpected(io_error(error));
    const auto destination = target / entry.path().filename();
    if (fs::is_directory(status)) {
      error = storage::create_private_directories(destination);
      if (error) return std::unexpected(io_error(error));
      if (auto copied = copy_dir_recursive(entry.path(), destination, root); !copied) return copied;
      continue;
    }
    if (fs::is_symlink(status)) {
      auto resolved = fs::weakly_canonical(entry.path(), error);
      auto canonical_root = fs::weakly_canonical(root, error);
      if (error || !is_inside(resolved, canonical_root) || !fs::is_regular_file(resolved, error)) {
        base::log::warn("settings", "vault_link_skipped", {{"path", entry.path().string()}});
        continue;
      }
    }
    fs::copy_file(entry.path(), destination, fs::copy_options::overwrite_existing, error);
    if (!error) error = storage::make_private(destination);
    if (error) return std::unexpected(io_error(error));
  }
  return {};
}

Result copy_vault_contents(const fs::path& vault, const fs::path& target) {
  std::error_code error;
  for (const char* name : kVaultFolders) {
    if (!fs::is_directory(fs::symlink_status(vault / name, error))) continue;
    error = storage::create_private_directories(target / name);
    if (error) return std::unexpected(io_error(error));
    if (auto copied = copy_dir_recursive(vault / name, target / name, vault); !copied) return copied;
  }
  for (const char* name : kVaultFiles) {
    if (!fs::is_regular_file(fs::symlink_status(vault / name, error))) continue;
    fs::copy_file(vault / name, target / name, fs::copy_options::overwrite_existing, error);
    if (!error) error = storage::make_private(target / name);
    if (error) return std::unexpected(io_error(error));
  }
  return {};
}

Result remove_search_index_dir(const fs::path& target) { return remove_dir_if_present(target / "search_index"); }

Result remove_moved_vault_contents(const fs::path& vault) {
  if (auto removed = remove_dir_if_present(vault / "sessions"); !removed) return removed;
  if (auto removed = remove_dir_if_present(vault / "search_index"); !removed) return removed;
  if (auto removed = remove_file_if_present(vault / "settings.json"); !removed) return removed;
  if (auto removed = remove_file_if_present(vault / "store.json"); !removed) return removed;

  const auto agents = vault / "AGENTS.md";
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(agents, error))) return {};
  std::ifstream in(agents, std::ios::binary);
  if (!in) return std::unexpected(storage::IoError::from_errno(errno));
  std::string head(16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (in.bad()) return std::unexpected(storage::IoError{"failed to read AGENTS.md", {}});
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.starts_with("# Corvane") || head.starts_with("# Dalmeric")) return remove_file_if_present(agents);
  return {};
}

std::expected<std::optional<fs::path>, storage::IoError> migrate_custom_vault(const fs::path& base,
                                                                              const fs::path& default_base) {
  auto document = read_global_document(base);
  if (!document || !document->is_object()) return std::nullopt;
  auto found = document->find("vault_path");
  if (found == document->end() || !found->is_string()) return std::nullopt;
  const auto vault = expand_vault_path(found->get_ref<const std::string&>(), default_base);

  std::error_code error;
  bool move = fs::is_directory(vault, error) && vault != default_base;
  if (move) {
    std::error_code vault_error, base_error;
    auto vault_canonical = fs::canonical(vault, vault_error);
    auto base_canonical = fs::canonical(default_base, base_error);
    if (!vault_error && !base_error && vault_canonical == base_canonical) move = false;
  }

  if (move) {
    error = storage::ensure_private_directory(default_base);
    if (error) return std::unexpected(io_error(error));
    if (auto copied = copy_vault_contents(vault, default_base); !copied) return std::unexpected(copied.error());
    if (auto removed = remove_search_index_dir(default_base); !removed) return std::unexpected(removed.error());
  }

  document->erase("vault_path");
  if (auto written = storage::write_file_atomic(base / "global.json", serialize_settings(*document)); !written)
    return std::unexpected(written.error());

  if (move) (void)remove_moved_vault_contents(vault);
  return vault;
}

}  // namespace settings_plugin
