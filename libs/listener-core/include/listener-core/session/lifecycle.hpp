#pragma once
// A session's identity towards the file system, the logs, the crash reports and the front end.
//
// Session ids come from the front end and become directory names, so every command that builds a path
// from one checks it by the same rule first (is_valid_session_id): a UUID in one of its four standard
// text forms, used exactly as passed. Such a text holds no separator and no dot segment. Session
// directories are then opened below the sessions directory without following a symlink
// (open_session_dir), or, for the recorder's long-lived paths, checked to resolve inside it.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <storage/beneath.hpp>

#include "listener-core/session/types.hpp"

namespace listener_core {

// Log targets of the session tree.
inline constexpr std::string_view kLifecycleTarget = "listener_core::actors::session::lifecycle";
// The field every session log event carries (the session "span").
inline constexpr std::string_view kSessionIdField = "corvane.session.id";

inline constexpr std::string_view kInvalidSessionId = "Invalid session ID";

// The one rule for a session id that names a directory: base::is_uuid_text.
bool is_valid_session_id(std::string_view id);

// True when `path`, with symlinks resolved as far as they exist, lies strictly inside `root` (resolved
// the same way).
bool path_is_under(const std::filesystem::path& root, const std::filesystem::path& path);

// fs_sync_core::find_session_dir: depth-first search of `root` for a directory named exactly
// `session_id`; never enters symlinks nor directories named by another UUID, skips names that are
// not UTF-8. None when not found or when a listing fails.
std::optional<std::filesystem::path> find_session_dir(const std::filesystem::path& root, std::string_view session_id);

// fs_sync_core::resolve_session_dir (the found directory, else root/session_id, also when a listing
// fails); none when the id is invalid or the result would leave `root`.
std::optional<std::filesystem::path> resolve_session_dir(const std::filesystem::path& root,
                                                         std::string_view session_id);

// The same directory relative to `root` (the found folder, else the id); none when the id is invalid.
std::optional<std::filesystem::path> session_dir_relative(const std::filesystem::path& root,
                                                          std::string_view session_id);

// Opens that directory below `root` with no symlink followed below `root` (storage/beneath.hpp):
// "Invalid session ID" for an invalid id, else the opening's error (a missing directory is not
// found; Missing::create makes it).
std::expected<storage::DirHandle, storage::IoError> open_session_dir(const std::filesystem::path& root,
                                                                     std::string_view session_id,
                                                                     storage::Missing missing = storage::Missing::fail);

// The session's main audio file in its directory (resolve_session_dir): fs_sync_core::find_session_audio,
// the first of "audio.mp3", "audio.wav", "audio.ogg" that exists.
std::optional<std::filesystem::path> find_session_audio(const std::filesystem::path& sessions_dir,
                                                        std::string_view session_id);

// The crash-report client's current scope. No client exists in this build: the bound scope is none
// unless a test binds one, and then the tag operations write into it.
class CrashScope {
 public:
  using ContextValue = std::variant<std::string, bool>;
  virtual ~CrashScope() = default;
  virtual void set_tag(std::string key, std::string value) = 0;
  virtual void remove_tag(const std::string& key) = 0;
  virtual void set_context(std::string key, std::map<std::string, ContextValue> values) = 0;
  virtual void remove_context(const std::string& key) = 0;
};
std::shared_ptr<CrashScope> bound_crash_scope();
std::shared_ptr<CrashScope> bind_crash_scope(std::shared_ptr<CrashScope> scope);  // returns the previous

// Never puts the api key anywhere.
void set_session_scope_tags(const SessionParams& params);
void clear_session_scope_tags();

// "[en, zh-Hant-TW]"-style debug form of a language list.
std::string language_codes_text(const std::vector<Language>& languages);

// The root's notice that a session's supervisor has ended: the Inactive lifecycle event with the
// session's audio path, INFO `session_stopped`, and the scope tags cleared when asked.
void log_session_stopped(ListenerRuntime& runtime, const std::filesystem::path& sessions_dir,
                         const std::string& session_id, const std::optional<std::string>& stop_reason,
                         bool clear_tags);

}  // namespace listener_core
