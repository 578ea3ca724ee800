#include "listener-core/session/lifecycle.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <base/uuid.hpp>
#include <fs-sync-core/audio.hpp>
#include <fs-sync-core/layout.hpp>

namespace listener_core {

namespace fs = std::filesystem;

std::string_view transcription_mode_name(TranscriptionMode mode) {
  return mode == TranscriptionMode::live ? "Live" : "Batch";
}

namespace {

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  auto out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

}  // namespace

bool is_valid_session_id(std::string_view id) { return base::is_uuid_text(id); }

bool path_is_under(const fs::path& root, const fs::path& path) {
  const auto base = resolved(root);
  const auto target = resolved(path);
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (b->empty() && std::next(b) == base.end()) break;  // trailing separator of the root
    if (t == target.end() || *b != *t) return false;
  }
  return t != target.end();
}

// The vault's search. Here a listing that fails reads as not found: the recorder and the stop notice
// want a directory or nothing, and fall back on root/<id>.
std::optional<fs::path> find_session_dir(const fs::path& root, std::string_view session_id) {
  auto found = fs_sync_core::find_session_dir(root, session_id);
  return found ? *found : std::nullopt;
}

// The vault's lookup, with this library's contract kept: an invalid id is none rather than an error,
// a failed listing gives root/<id> as a missing session does (a recording must have a folder to
// write to even when a sibling folder cannot be read), and a result outside `root` is none.
std::optional<fs::path> resolve_session_dir(const fs::path& root, std::string_view session_id) {
  auto dir = fs_sync_core::resolve_session_dir(root, session_id);
  if (!dir) {
    if (dir.error().kind != fs_sync_core::VaultError::Kind::Io) return std::nullopt;
    dir = root / session_id;
  }
  if (!path_is_under(root, *dir)) return std::nullopt;
  return *dir;
}

std::optional<fs::path> session_dir_relative(const fs::path& root, std::string_view session_id) {
  if (!is_valid_session_id(session_id)) return std::nullopt;
  if (auto found = find_session_dir(root, session_id)) return found->lexically_relative(root);
  return fs::path(std::string(session_id));
}

std::expected<storage::DirHandle, storage::IoError> open_session_dir(const fs::path& root, std::string_view session_id,
                                                                     storage::Missing missing) {
  auto relative = session_dir_relative(root, session_id);
  if (!relative)
    return std::unexpected(storage::IoError{std::string(kInvalidSessionId), std::make_error_code(std::errc::invalid_argument)});
  return storage::open_dir_beneath(root, *relative, missing);
}

std::optional<fs::path> find_session_audio(const fs::path& sessions_dir, std::string_view session_id) {
  auto dir = resolve_session_dir(sessions_dir, session_id);
  if (!dir) return std::nullopt;
  return fs_sync_core::find_session_audio(*dir);
}

namespace {
std::mutex scope_mutex;
std::shared_ptr<CrashScope>& scope_slot() {
  static std::shared_ptr<CrashScope> slot;
  return slot;
}
}  // namespace

std::shared_ptr<CrashScope> bound_crash_scope() {
  std::lock_guard lock(scope_mutex);
  return scope_slot();
}

std::shared_ptr<CrashScope> bind_crash_scope(std::shared_ptr<CrashScope> scope) {
  std::lock_guard lock(scope_mutex);
  std::swap(scope_slot(), scope);
  return scope;
}

std::string language_codes_text(const std::vector<Language>& languages) {
  std::string out = "[";
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (i != 0) out += ", ";
    out += tessarin_interface::language_tag(languages[i]);
  }
  return out + "]";
}

void set_session_scope_tags(const SessionParams& params) {
  auto scope = bound_crash_scope();
  if (!scope) return;
  scope->set_tag("corvane.session.id", params.session_id);
  scope->set_tag("corvane.session.type", params.onboarding ? "onboarding" : "production");
  std::map<std::string, CrashScope::ContextValue> context{
      {"corvane.session.id", params.session_id},
      {"corvane.gen_ai.request.model", params.model},
      {"corvane.session.transcription_mode", std::string(transcription_mode_name(params.transcription_mode))},
      {"corvane.session.onboarding", params.onboarding},
      {"corvane.session.language_codes", language_codes_text(params.languages)},
  };
  scope->set_context("corvane.session", std::move(context));
}

void clear_session_scope_tags() {
  auto scope = bound_crash_scope();
  if (!scope) return;
  scope->remove_tag("corvane.session.id");
  scope->remove_tag("corvane.session.type");
  scope->remove_context("corvane.session");
}

void log_session_stopped(ListenerRuntime& runtime, const fs::path& sessions_dir, const std::string& session_id,
                         const std::optional<std::string>& stop_reason, bool clear_tags) {
  std::optional<std::string> audio_path;
  if (auto audio = find_session_audio(sessions_dir, session_id)) audio_path = base::to_valid_utf8(audio->native());
  runtime.runtime_emit_lifecycle(SessionInactive{session_id, audio_path, stop_reason});
  if (stop_reason) {
    base::log::info(kLifecycleTarget, "session_stopped",
                    {{kSessionIdField, session_id}, {"corvane.session.stop_reason", *stop_reason}});
  } else {
    base::log::info(kLifecycleTarget, "session_stopped", {{kSessionIdField, session_id}});
  }
  if (clear_tags) clear_session_scope_tags();
}

}  // namespace listener_core
