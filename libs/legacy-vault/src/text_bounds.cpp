// The bounds of the rows' texts: one-line texts by code points, note texts by bytes, each cut named.
#include <base/utf8.hpp>

#include "legacy-vault/reader.hpp"
#include "readers.hpp"

namespace legacy_vault {
namespace {

// The bytes of the first `count` code points of valid UTF-8 text (all of it when it has fewer).
std::size_t bytes_of_first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) i += base::decode_utf8(text.substr(i)).length;
  return i;
}

// Ids of the earlier library are not bounded; an issue names at most this much of one.
constexpr std::size_t kNamedIdBytes = 64;

class RowBounds {
 public:
  RowBounds(LegacySourceRows& out, std::string_view table, std::string_view id)
      : out_(out), table_(table), id_(base::truncate_utf8(id, kNamedIdBytes)) {}

  void line(std::string_view field, std::string& text) {
    if (cut_legacy_line(text)) note_cut(field, std::to_string(kLegacyLineCharacters) + " characters");
  }
  void note(std::string_view field, std::string& text) {
    if (cut_legacy_note(text)) note_cut(field, std::to_string(kLegacyNoteBytes >> 20) + " MiB");
  }

 private:
  void note_cut(std::string_view field, const std::string& bound) {
    append_legacy_issue(out_, std::string(table_) + " row " + std::string(id_) + ": " + std::string(field) +
                                  " cut to its first " + bound);
  }
  LegacySourceRows& out_;
  std::string_view table_;
  std::string_view id_;
};

}  // namespace

bool cut_legacy_line(std::string& text) {
  if (text.size() <= kLegacyLineCharacters) return false;  // never more code points than bytes
  const auto keep = bytes_of_first_characters(text, kLegacyLineCharacters);
  if (keep == text.size()) return false;
  text.resize(keep);
  return true;
}

bool cut_legacy_note(std::string& text) {
  if (text.size() <= kLegacyNoteBytes) return false;
  text.resize(base::truncate_utf8(text, kLegacyNoteBytes).size());
  return true;
}

void bound_legacy_texts(LegacySourceRows& out) {
  // Rows are visited by index: a cut appends to out.issues, never to out.rows.
  for (auto& row : out.rows) {
    const auto table = legacy_row_table_name(row);
    const std::string id(legacy_row_id(row));
    RowBounds bounds(out, table, id);
    std::visit(
        [&](auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, Calendar>) {
            bounds.line("name", r.name);
          } else if constexpr (std::is_same_v<R, Event>) {
            bounds.line("title", r.title);
            bounds.line("location", r.location);
            bounds.note("description", r.description);
            bounds.note("note", r.note);
          } else if constexpr (std::is_same_v<R, Template>) {
            bounds.line("title", r.title);
            bounds.note("description", r.description);
          } else if constexpr (std::is_same_v<R, Organization>) {
            bounds.line("name", r.name);
            bounds.note("memo", r.memo);
          } else if constexpr (std::is_same_v<R, Human>) {
            bounds.line("name", r.name);
            bounds.line("email", r.email);
            bounds.line("phone", r.phone);
            bounds.line("job_title", r.job_title);
            bounds.line("linkedin_username", r.linkedin_username);
            bounds.note("memo", r.memo);
          } else if constexpr (std::is_same_v<R, Session>) {
            bounds.line("title", r.title);
          } else if constexpr (std::is_same_v<R, SessionDocument>) {
            bounds.line("title", r.title);
            bounds.note("body", r.body);
          } else if constexpr (std::is_same_v<R, Transcript>) {
            bounds.note("memo", r.memo);
          } else if constexpr (std::is_same_v<R, ActionItem>) {
            bounds.note("text", r.text);
          } else if constexpr (std::is_same_v<R, ChatGroup>) {
            bounds.line("title", r.title);
          } else if constexpr (std::is_same_v<R, ChatMessage>) {
            bounds.note("content", r.content);
          }
          // Tags are cut where they are read (their text is their id); the rest are ids, times, names of
          // files and JSON, which a cut would break.
        },
        row);
  }
}

}  // namespace legacy_vault
