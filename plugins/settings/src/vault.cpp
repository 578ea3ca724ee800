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
#include <vector>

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

// Whether two files hold the same bytes, read block by block.
std::expected<bool, storage::IoError> same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  if (!left || !right) return std::unexpected(storage::IoError{"failed to read " + (left ? b : a).string() + " to compare it", {}});
  std::vector<char> one(std::size_t{1} << 16);
  std::vector<char> two(one.size());
  for (;;) {
    left.read(one.data(), static_cast<std::streamsize>(one.size()));
    right.read(two.data(), static_cast<std::streamsize>(two.size()));
    if (left.bad() || right.bad()) return std::unexpected(storage::IoError{"failed to read " + a.string() + " to compare it", {}});
    const auto count = left.gcount();
    if (count != right.gcount() || !std::equal(one.begin(), one.begin() + count, two.begin())) return false;
    if (count == 0) return true;
  }
}

// Copies one file (for a link, the file it names) over `destination` and records the pair.
Result copy_file_recorded(const fs::path& source, const fs::path& destination, CopiedVault& copied) {
  std::error_code error;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
  if (!error) error = storage::make_private(destination);
  if (error) return std::unexpected(io_error(error));
  copied.files.push_back({source, destination});
  return {};
}

bool is_verified_copy(const CopiedVault& copied, const fs::path& source) {
  return std::ranges::any_of(copied.files, [&](const auto& file) { return file.verified && file.source == source; });
}

// Removes a copied and verified file of the old folder (a link as a link).
Result remove_verified_file(const CopiedVault& copied, const fs::path& source) {
  if (!is_verified_copy(copied, source)) return {};
  std::error_code error;
  fs::remove(source, error);
  if (error) return std::unexpected(io_error(error));
  return {};
}

// Whether AGENTS.md is the earlier product's own file (its first line names the product).
std::expected<bool, storage::IoError> is_product_agents_file(const fs::path& agents) {
  std::ifstream in(agents, std::ios::binary);
  if (!in) return std::unexpected(storage::IoError::from_errno(errno));
  std::string head(16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (in.bad()) return std::unexpected(storage::IoError{"failed to read AGENTS.md", {}});
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head.starts_with("# Corvane") || head.starts_with("# Dalmeric");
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

Result copy_dir_recursive(const fs::path& source, const fs::path& target, const fs::path& root, CopiedVault& copied) {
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
      copied.folders.push_back(entry.path());
      if (auto done = copy_dir_recursive(entry.path(), destination, root, copied); !done) return done;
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
    if (auto done = copy_file_recorded(entry.path(), destination, copied); !done) return done;
  }
  return {};
}

std::expected<CopiedVault, storage::IoError> copy_vault_contents(const fs::path& vault, const fs::path& target) {
  CopiedVault copied;
  std::error_code error;
  for (const char* name : kVaultFolders) {
    if (!fs::is_directory(fs::symlink_status(vault / name, error))) continue;
    error = storage::create_private_directories(target / name);
    if (error) return std::unexpected(io_error(error));
    copied.folders.push_back(vault / name);
    if (auto done = copy_dir_recursive(vault / name, target / name, vault, copied); !done)
      return std::unexpected(done.error());
  }
  for (const char* name : kVaultFiles) {
    if (!fs::is_regular_file(fs::symlink_status(vault / name, error))) continue;
    if (auto done = copy_file_recorded(vault / name, target / name, copied); !done) return std::unexpected(done.error());
  }
  return copied;
}

Result verify_copied_vault(CopiedVault& copied) {
  for (auto& file : copied.files) {
    std::error_code error;
    if (fs::equivalent(file.source, file.copy, error)) continue;  // one file under two names: not a copy
    auto same = same_bytes(file.source, file.copy);
    if (!same) return std::unexpected(same.error());
    if (!*same)
      return std::unexpected(storage::IoError{"the copy " + file.copy.string() + " differs from " + file.source.string(), {}});
    file.verified = true;
  }
  return {};
}

Result remove_search_index_dir(const fs::path& target) {
  const auto dir = target / "search_index";
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(dir, error))) return {};
  fs::remove_all(dir, error);
  if (error) return std::unexpected(io_error(error));
  return {};
}

Result remove_moved_vault_contents(const fs::path& vault, const CopiedVault& copied) {
  // The sessions: each verified file, then each folder the copy walked that is empty by now,
  // deepest first; a folder still holding what was not copied stays.
  const auto sessions = vault / "sessions";
  for (const auto& file : copied.files) {
    if (!file.verified || !is_inside(file.source, sessions)) continue;
    std::error_code error;
    fs::remove(file.source, error);
    if (error) return std::unexpected(io_error(error));
  }
  for (auto folder = copied.folders.rbegin(); folder != copied.folders.rend(); ++folder) {
    std::error_code error;
    if (is_inside(*folder, sessions)) fs::remove(*folder, error);  // fails, and stays, while it holds something
  }

  if (auto removed = remove_verified_file(copied, vault / "settings.json"); !removed) return removed;
  if (auto removed = remove_verified_file(copied, vault / "store.json"); !removed) return removed;

  const auto agents = vault / "AGENTS.md";
  if (!is_verified_copy(copied, agents)) return {};
  auto product = is_product_agents_file(agents);
  if (!product) return std::unexpected(product.error());
  if (*product) return remove_verified_file(copied, agents);
  return {};
}

std::expected<std::optional<fs::path>, storage::IoError> migrate_custom_vault(const fs::path& base,
                                                                              const fs::path& default_base) {
  auto document = read_global_document(base);
  if (!document || !document->is_object()) return std::nullopt;
  auto found = document->find("vault_path");
  if (found == document->end() || !found->is_string()) return std::nullopt;
  const auto vault = expand_vault_path(found->get_ref<const std::string&>(), default_base);
  // A relative path would be read from whatever folder the app was started in: nothing is moved.
  const bool absolute = vault.is_absolute();
  if (!absolute) base::log::warn("settings", "vault_path_not_absolute", {{"path", vault.string()}});

  std::error_code error;
  bool move = absolute && fs::is_directory(vault, error) && vault != default_base;
  if (move) {
    std::error_code vault_error, base_error;
    auto vault_canonical = fs::canonical(vault, vault_error);
    auto base_canonical = fs::canonical(default_base, base_error);
    if (!vault_error && !base_error && vault_canonical == base_canonical) move = false;
  }

  // Nothing of the old folder is removed before every copy has been compared with its source.
  CopiedVault copied;
  if (move) {
    error = storage::ensure_private_directory(default_base);
    if (error) return std::unexpected(io_error(error));
    auto copy = copy_vault_contents(vault, default_base);
    if (!copy) return std::unexpected(copy.error());
    copied = std::move(*copy);
    if (auto verified = verify_copied_vault(copied); !verified) return std::unexpected(verified.error());
    if (auto removed = remove_search_index_dir(default_base); !removed) return std::unexpected(removed.error());
  }

  document->erase("vault_path");
  if (auto written = storage::write_file_atomic(base / "global.json", serialize_settings(*document)); !written)
    return std::unexpected(written.error());

  if (move) (void)remove_moved_vault_contents(vault, copied);
  if (!absolute) return std::nullopt;
  return vault;
}

}  // namespace settings_plugin
