#include "settings-plugin/document.hpp"

#include <async/task.hpp>
#include <destinations/destinations.hpp>
#include <algorithm>
#include <json/read.hpp>
#include <json/write.hpp>
#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

namespace settings_plugin {

namespace fs = std::filesystem;

fs::path settings_file_path(const fs::path& base) { return base / "settings.json"; }

nlohmann::json merge_settings(nlohmann::json current, const nlohmann::json& update) {
  if (!current.is_object() || !update.is_object()) return update;
  for (const auto& [name, value] : update.items()) current[name] = value;
  return current;
}

void normalize_provider_ids(nlohmann::json& value) {
  if (!value.is_object()) return;
  auto ai = value.find("ai");
  if (ai == value.end() || !ai->is_object()) return;
  for (const char* member : {"current_llm_provider", "current_stt_provider"}) {
    auto found = ai->find(member);
    if (found != ai->end() && found->is_string() && found->get_ref<const std::string&>() == "dalmeric")
      *found = "corvane";
  }
}

std::string serialize_settings(const nlohmann::json& value) {
  std::string out;
  out.reserve(128);
  out += json::to_text(value, {.pretty = true, .sort_keys = true});
  return out;
}

std::expected<nlohmann::json, SettingsError> read_settings_document(const fs::path& path) {
  auto text = storage::read_text_file(path);
  if (!text) return std::unexpected(SettingsError::io(text.error()));
  if (!text->has_value()) return nlohmann::json::object();
  auto value = json::from_text<nlohmann::json>(**text);
  if (!value) return std::unexpected(SettingsError::json(value.error().to_string()));
  return std::move(*value);
}

async::Task<std::expected<nlohmann::json, SettingsError>> load_settings(StartupSnapshot snapshot) {
  auto reading = co_await snapshot.lock->read();
  auto path = settings_file_path(snapshot.base);
  auto job = [path] { return read_settings_document(path); };
  auto document = co_await async::run_blocking(std::move(job));
  if (document) normalize_provider_ids(*document);
  co_return document;
}

namespace {

// The member that `path` ("section" or "section/member") names in `document`, none when absent.
const nlohmann::json* kept_member(const nlohmann::json& document, std::string_view path) {
  const nlohmann::json* value = &document;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (!value->is_object()) return nullptr;
    auto found = value->find(std::string(path.substr(start, end - start)));
    if (found == value->end()) return nullptr;
    value = &*found;
    start = end + 1;
  }
  return value;
}

// `merged` with the members named in `kept` as `stored` has them (a nested one's section made an
// object again when the update replaced it with something else).
void keep_stored_members(nlohmann::json& merged, const nlohmann::json& stored, const std::vector<std::string>& kept) {
  if (!merged.is_object()) return;
  for (const auto& name : kept) {
    const auto slash = name.find('/');
    const std::string section = name.substr(0, slash);
    const nlohmann::json* value = kept_member(stored, name);
    if (slash == std::string::npos) {
      if (value) merged[section] = *value;
      else merged.erase(section);
      continue;
    }
    const std::string member = name.substr(slash + 1);
    auto target = merged.find(section);
    if (value) {
      if (target == merged.end() || !target->is_object()) merged[section] = nlohmann::json::object();
      merged[section][member] = *value;
    } else if (target != merged.end() && target->is_object()) {
      target->erase(member);
    }
  }
}

// Reads the stored document, changes it and writes it back, all under the exclusive lock.
template <typename Change>
async::Task<std::expected<void, SettingsError>> rewrite_settings(StartupSnapshot snapshot, Change change) {
  auto writing = co_await snapshot.lock->write();
  auto path = settings_file_path(snapshot.base);
  auto job = [path] { return read_settings_document(path); };
  auto current = co_await async::run_blocking(std::move(job));
  if (!current) co_return std::unexpected(current.error());

  auto merged = change(std::move(*current));
  normalize_provider_ids(merged);
  auto text = serialize_settings(merged);
  // Nothing is written that the next load could not read (a value nested too deeply, for one).
  if (auto readable = json::from_text<nlohmann::json>(text); !readable)
    co_return std::unexpected(SettingsError::json(readable.error().to_string()));
  auto written = co_await storage::write_file_atomic_async(path, std::move(text));
  if (!written) co_return std::unexpected(SettingsError::io(written.error()));
  co_return std::expected<void, SettingsError>{};
}

}  // namespace

const std::vector<std::string>& members_kept_from_pages() {
  static const std::vector<std::string> kept = [] {
    std::vector<std::string> members = {"hooks", "hosts", "general/export_directory", "sync/relay_url", "sync/source"};
    const auto& addresses = destinations::address_settings_members();
    members.insert(members.end(), addresses.begin(), addresses.end());
    return members;
  }();
  return kept;
}

async::Task<std::expected<void, SettingsError>> save_settings(StartupSnapshot snapshot, nlohmann::json update,
                                                              std::vector<std::string> kept) {
  // A number, text, list or null would replace the whole document, every section and kept member with it.
  if (!update.is_object()) co_return std::unexpected(SettingsError::not_an_object());
  auto change = [update = std::move(update), kept = std::move(kept)](nlohmann::json current) {
    auto merged = merge_settings(current, update);
    keep_stored_members(merged, current, kept);
    return merged;
  };
  co_return co_await rewrite_settings(std::move(snapshot), std::move(change));
}

async::Task<std::expected<void, SettingsError>> set_settings_member(StartupSnapshot snapshot, std::string section,
                                                                    std::string member, nlohmann::json value) {
  std::vector<std::string> path{std::move(section), std::move(member)};
  co_return co_await set_settings_value(std::move(snapshot), std::move(path), std::move(value));
}

async::Task<std::expected<void, SettingsError>> set_settings_value(StartupSnapshot snapshot, std::vector<std::string> path,
                                                                   nlohmann::json value) {
  auto change = [path = std::move(path), value = std::move(value)](nlohmann::json current) {
    if (path.empty()) return current;
    if (!current.is_object()) current = nlohmann::json::object();
    nlohmann::json* target = &current;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      target = &(*target)[path[i]];
      if (!target->is_object()) *target = nlohmann::json::object();
    }
    (*target)[path.back()] = value;
    return current;
  };
  co_return co_await rewrite_settings(std::move(snapshot), std::move(change));
}

std::expected<void, SettingsError> reset_settings_document(const StartupSnapshot& snapshot) {
  auto written = storage::write_file_atomic(settings_file_path(snapshot.base), "{}");
  if (!written) return std::unexpected(SettingsError::io(written.error()));
  return {};
}

bool read_settings_flag(const fs::path& base, std::string_view section, std::string_view member, bool fallback) {
  auto document = read_settings_document(settings_file_path(base));
  if (!document || !document->is_object()) return fallback;
  auto found_section = document->find(section);
  if (found_section == document->end() || !found_section->is_object()) return fallback;
  auto found = found_section->find(member);
  if (found == found_section->end() || !found->is_boolean()) return fallback;
  return found->get<bool>();
}

}  // namespace settings_plugin
