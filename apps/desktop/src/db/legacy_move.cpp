#include "db/legacy_move.hpp"

#include "db/base_dir.hpp"

#include <host/stock.hpp>
#include <nlohmann/json.hpp>
#include <platform/dirs.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace brevanto {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kVaultFolders{"sessions", "humans", "organizations", "chats", "prompts", "plugins"};
constexpr std::array<std::string_view, 6> kVaultDocuments{"AGENTS.md",     "settings.json",  "events.json",
                                                          "calendars.json", "templates.json", "store.json"};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool same_dir(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code error;
  auto ca = fs::canonical(a, error);
  if (error) return false;
  auto cb = fs::canonical(b, error);
  return !error && ca == cb;
}

std::expected<void, std::string> copy_vault(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return std::unexpected("failed to create " + target.string() + ": " + error.message());
  for (auto folder : kVaultFolders) {
    if (!fs::is_directory(source / folder, error)) continue;
    fs::copy(source / folder, target / folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected("failed to copy " + (source / folder).string() + ": " + error.message());
  }
  for (auto document : kVaultDocuments) {
    if (!fs::is_regular_file(source / document, error)) continue;
    fs::copy_file(source / document, target / document, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected("failed to copy " + (source / document).string() + ": " + error.message());
  }
  fs::remove_all(target / "search_index", error);
  if (error) return std::unexpected("failed to remove " + (target / "search_index").string() + ": " + error.message());
  return {};
}

// Stops at the first failure, which is ignored.
void clean_old_vault(const fs::path& vault) {
  std::error_code error;
  for (auto dir : {"sessions", "search_index"}) {
    fs::remove_all(vault / dir, error);
    if (error) return;
  }
  for (auto file : {"settings.json", "store.json"}) {
    fs::remove(vault / file, error);
    if (error) return;
  }
  auto agents = read_text(vault / "AGENTS.md");
  if (agents && (agents->starts_with("# Corvane") || agents->starts_with("# Dalmeric"))) fs::remove(vault / "AGENTS.md", error);
}

}  // namespace

std::string expand_shell_path(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  if (text.starts_with("~") && (text.size() == 1 || text[1] == '/')) {
    auto home = platform::home_dir();
    out = home ? home->string() : "~";
    i = 1;
  }
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      auto close = text.find('}', i + 2);
      if (close != std::string_view::npos) {
        out += env_value(std::string(text.substr(i + 2, close - i - 2)));
        i = close + 1;
        continue;
      }
    }
    std::size_t end = i + 1;
    while (end < text.size() && is_name_char(text[end])) ++end;
    if (end == i + 1) {
      out += '$';
      ++i;
      continue;
    }
    out += env_value(std::string(text.substr(i + 1, end - i - 1)));
    i = end;
  }
  return out;
}

std::expected<std::optional<fs::path>, std::string> migrate_vault_into_base_dir(const fs::path& global_dir,
                                                                                 const fs::path& target) {
  const auto global_file = global_dir / "global.json";
  auto text = read_text(global_file);
  if (!text) return std::optional<fs::path>{};
  auto global = nlohmann::json::parse(*text, nullptr, false);
  if (!global.is_object() || !global.contains("vault_path") || !global["vault_path"].is_string())
    return std::optional<fs::path>{};

  const fs::path vault = expand_shell_path(global["vault_path"].get<std::string>());
  std::error_code error;
  const bool copy = fs::is_directory(vault, error) && !same_dir(vault, target);
  if (copy) {
    if (auto copied = copy_vault(vault, target); !copied) return std::unexpected(copied.error());
  }

  global.erase("vault_path");
  if (auto written = host::stock::write_file_atomically(global_file, global.dump(2)); !written)
    return std::unexpected(written.error().to_string());
  if (copy) clean_old_vault(vault);
  return std::optional<fs::path>{vault};
}

void move_legacy_notes_and_recordings(std::string_view identifier) {
  auto base = resolve_base_dir(identifier);
  if (!base) return;
  auto moved = migrate_vault_into_base_dir(*base, *base);
  if (!moved) {
    std::fprintf(stderr, "failed to move notes and recordings into %s; will retry on next launch: %s\n",
                 base->c_str(), moved.error().c_str());
    return;
  }
  if (*moved && **moved != *base)
    std::fprintf(stderr, "moved notes and recordings from %s to %s\n", (*moved)->c_str(), base->c_str());
}

}  // namespace brevanto
