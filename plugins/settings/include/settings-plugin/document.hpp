#pragma once
// The settings document settings.json: an untyped JSON value, normally an object of sections.
// Saving merges by top-level member and writes the whole file atomically; loading and saving
// rewrite the outdated provider identifier "dalmeric" to "corvane".
#include "settings-plugin/error.hpp"
#include "settings-plugin/startup_snapshot.hpp"

#include <async/core.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace settings_plugin {

std::filesystem::path settings_file_path(const std::filesystem::path& base);

// Both objects: every top-level member of `update` replaces the member of that name whole.
// Otherwise the result is `update`.
nlohmann::json merge_settings(nlohmann::json current, const nlohmann::json& update);

// ai.current_llm_provider and ai.current_stt_provider exactly "dalmeric" become "corvane".
void normalize_provider_ids(nlohmann::json& value);

// Two-space indentation, members in ascending byte order, no line break at the end.
std::string serialize_settings(const nlohmann::json& value);

// The document as stored: {} when the file is missing; an I/O or JSON error otherwise.
std::expected<nlohmann::json, SettingsError> read_settings_document(const std::filesystem::path& path);

// Shared lock, read on the blocking pool, normalised; nothing is written back.
async::Task<std::expected<nlohmann::json, SettingsError>> load_settings(StartupSnapshot snapshot);

// Exclusive lock for the whole read, merge and atomic write. An update that is no object (a number,
// text, list or null) is refused with a sentence and nothing is written. A stored document that cannot be read
// fails the save and is left as it is; so does a merged document that its own reader would refuse
// (nested deeper than 127 levels), with the reader's text. The members named in `kept` ("section",
// or "section/member" for one member of a section) keep their stored values (or stay absent)
// whatever `update` holds.
async::Task<std::expected<void, SettingsError>> save_settings(StartupSnapshot snapshot, nlohmann::json update,
                                                              std::vector<std::string> kept = {});

// One member of a section set by the back end itself, under the same lock and rules as a save.
async::Task<std::expected<void, SettingsError>> set_settings_member(StartupSnapshot snapshot, std::string section,
                                                                    std::string member, nlohmann::json value);

// A value at `path` (sections and members, the last one set) set by the back end itself, under the same
// lock and rules as a save; sections on the way that are no objects become empty ones.
async::Task<std::expected<void, SettingsError>> set_settings_value(StartupSnapshot snapshot, std::vector<std::string> path,
                                                                   nlohmann::json value);

// The members a page's save cannot change: "hooks" (commands the app runs), "hosts" (the remote hosts
// the app talks to, read at start-up), "general/export_directory" (where exports may be written:
// kept by the back end from the user's pick in its own chooser), "sync/relay_url" (where the relay
// token goes: set by the db plugin's relay set-up with the token) and "sync/source" (whether sync's
// server is that relay or the account's, where the back end sends what it seals for another computer)
// and the providers' addresses ("ai/stt_base_urls", "ai/llm_base_urls", "ai/bedrock_region": where a
// provider's key and what it is sent go, set by `set_provider_address` once the user confirmed);
// users edit them in settings.json itself.
const std::vector<std::string>& members_kept_from_pages();

// Writes "{}" without taking the lock (used during an onboarding reset, before the interface starts).
std::expected<void, SettingsError> reset_settings_document(const StartupSnapshot& snapshot);

// A boolean member of a section, read straight from the file without the lock (start-up switches
// and notifications); `fallback` when the file, the section or a boolean member is missing.
bool read_settings_flag(const std::filesystem::path& base, std::string_view section, std::string_view member,
                        bool fallback);

}  // namespace settings_plugin
