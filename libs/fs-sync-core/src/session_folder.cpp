#include "fs-sync-core/session_folder.hpp"

#include <limits>
#include <system_error>

#include <base/utf8.hpp>
#include <frontmatter/document.hpp>
#include <tiptap/markdown_to_doc.hpp>

#include "read_file.hpp"
#include "read_pool.hpp"

namespace fs_sync_core {

namespace fs = std::filesystem;

namespace {

const std::string* string_member(const std::map<std::string, nlohmann::json>& frontmatter, const char* key) {
  const auto found = frontmatter.find(key);
  if (found == frontmatter.end() || !found->second.is_string()) return nullptr;
  return &found->second.get_ref<const std::string&>();
}

std::optional<std::string> optional_string(const std::map<std::string, nlohmann::json>& frontmatter, const char* key) {
  const auto* text = string_member(frontmatter, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A JSON integer in the signed 64-bit range; floats (2.0 too), strings and larger integers are none.
std::optional<std::int64_t> position_of(const std::map<std::string, nlohmann::json>& frontmatter) {
  const auto found = frontmatter.find("position");
  if (found == frontmatter.end()) return std::nullopt;
  const auto& value = found->second;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> trimmed_body(std::string_view body) {
  const auto trimmed = base::trim_unicode_white_space(body);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void read_markdown(SessionContentData& out, std::string_view name, std::string_view text) {
  auto document = frontmatter::parse_frontmatter_document(text);
  if (!document) return;
  auto editor_doc = tiptap::markdown_to_editor_doc(document->content);
  if (!editor_doc) return;
  const auto& matter = document->frontmatter;
  const std::string* session_id = string_member(matter, "session_id");
  if (!session_id || *session_id != out.session_id) return;
  if (name == "_memo.md") {
    out.raw_memo_tiptap_json = std::move(*editor_doc);
    out.raw_memo_markdown = trimmed_body(document->content);
    return;
  }
  const std::string* id = string_member(matter, "id");
  if (!id || id->empty()) return;
  out.notes.push_back(SessionNoteData{*id, *session_id, optional_string(matter, "template_id"), position_of(matter),
                                      optional_string(matter, "title"), std::move(*editor_doc),
                                      trimmed_body(document->content)});
}

// What one file gives, put into a result of its own so that the files can be read at once.
void read_entry(SessionContentData& piece, const std::string& name, const VaultDir& folder) {
  auto text = read_small_text_file(folder, name);
  if (!text) return;
  if (name == "_meta.json") {
    if (auto meta = parse_session_meta(*text)) piece.meta = std::move(*meta);
  } else if (name == "transcript.json") {
    if (auto transcript = fs_format::parse_transcript_json(*text)) piece.transcript = std::move(*transcript);
  } else {
    read_markdown(piece, name, *text);
  }
}

}  // namespace

SessionContentData read_session_folder(std::string_view session_id, const fs::path& folder) {
  auto dir = open_vault_root(folder);
  if (!dir) {
    SessionContentData out;
    out.session_id = std::string(session_id);
    return out;
  }
  return read_session_folder(session_id, *dir);
}

SessionContentData read_session_folder(std::string_view session_id, const VaultDir& folder) {
  SessionContentData out;
  out.session_id = std::string(session_id);
  std::vector<std::string> entries;
  auto listed = storage::list_dir(folder.handle());
  if (!listed) return out;
  for (auto& entry : *listed) {
    if (!base::is_valid_utf8(entry.name)) continue;
    // Only the kinds taken are read at all (an audio file beside them costs nothing).
    const std::string& name = entry.name;
    const bool markdown = name.size() >= 3 && name.ends_with(".md");
    if (!markdown && name != "_meta.json" && name != "transcript.json") continue;
    auto status = entry_status(folder, name);
    if (!status || !status->is_regular()) continue;
    entries.push_back(std::move(entry.name));
  }

  // The files are read and converted on the shared pool (a two-hour meeting's transcript and notes
  // take tens of milliseconds one after the other), then gathered in listing order.
  std::vector<SessionContentData> pieces(entries.size());
  parallel_for_each_index(entries.size(), [&](std::size_t i) {
    pieces[i].session_id = out.session_id;
    try {
      read_entry(pieces[i], entries[i], folder);
    } catch (...) {
      pieces[i] = SessionContentData{};  // out of memory for this file: left out like an unreadable one
    }
  });
  for (auto& piece : pieces) {
    if (piece.meta) out.meta = std::move(piece.meta);
    if (piece.transcript) out.transcript = std::move(piece.transcript);
    if (piece.raw_memo_tiptap_json) {
      out.raw_memo_tiptap_json = std::move(piece.raw_memo_tiptap_json);
      out.raw_memo_markdown = std::move(piece.raw_memo_markdown);
    }
    for (auto& note : piece.notes) out.notes.push_back(std::move(note));
  }
  return out;
}

}  // namespace fs_sync_core
