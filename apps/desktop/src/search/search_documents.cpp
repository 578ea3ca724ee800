#include "search/search_documents.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace brevanto {

namespace {

using search_plugin::DocumentKey;
using search_plugin::DocumentText;
using search_plugin::IndexChange;
using Json = nlohmann::json;

// Collects the string values of members named "text" without building the tree.
class TextCollector final : public nlohmann::json_sax<Json> {
 public:
  std::string text;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& s) override {
    if (text_member_) {
      // Transcript words carry their own leading space (" hello"): one space between pieces, not two.
      const bool spaced = text.empty() || is_space(text.back()) || (!s.empty() && is_space(s.front()));
      if (!spaced) text += ' ';
      text += s;
    }
    return value();
  }
  bool start_object(std::size_t) override { return value(); }
  bool key(string_t& k) override {
    text_member_ = k == "text";
    return true;
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return value(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  bool value() {
    text_member_ = false;
    return true;
  }
  bool text_member_ = false;
};

using RowReader = std::function<void(db_core::Statement&)>;

// Steps `sql` with `id` bound to ?1 and hands each row to `read`.
std::expected<void, db_core::Error> for_each_row(db_core::Connection& conn, std::string_view sql, std::string_view id,
                                                 const RowReader& read) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  (void)stmt->bind_text(1, id);
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    read(*stmt);
  }
}

void append_line(std::string& body, std::string_view line) {
  if (line.empty()) return;
  if (!body.empty()) body += '\n';
  body += line;
}

std::string document_text(const std::string& format, std::string body) {
  if (format != "prosemirror_json") return body;
  auto text = text_members(body);
  return text ? std::move(*text) : std::move(body);
}

using Loaded = std::expected<std::optional<DocumentText>, db_core::Error>;

Loaded load_session(db_core::Connection& conn, std::string_view id) {
  std::optional<DocumentText> document;
  bool locked = false;
  auto session = for_each_row(conn, "SELECT title, created_at, locked FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
                              id, [&](db_core::Statement& row) {
                                document = DocumentText{row.column_text(0), {}, row.column_text(1)};
                                locked = row.column_int64(2) != 0;
                              });
  if (!session) return std::unexpected(session.error());
  if (!document || locked) return document;
  auto& body = document->body;
  auto documents = for_each_row(
      conn,
      "SELECT title, body_format, body FROM session_documents WHERE session_id = ?1 AND deleted_at IS NULL"
      " ORDER BY sort_order, created_at, id",
      id, [&](db_core::Statement& row) {
        append_line(body, row.column_text(0));
        append_line(body, document_text(row.column_text(1), row.column_text(2)));
      });
  if (!documents) return std::unexpected(documents.error());
  auto transcripts = for_each_row(
      conn,
      "SELECT memo, words_json FROM transcripts WHERE session_id = ?1 AND deleted_at IS NULL"
      " ORDER BY started_at_ms, id",
      id, [&](db_core::Statement& row) {
        append_line(body, row.column_text(0));
        append_line(body, text_members(row.column_text(1)).value_or(""));
      });
  if (!transcripts) return std::unexpected(transcripts.error());
  return document;
}

Loaded load_human(db_core::Connection& conn, std::string_view id) {
  std::optional<DocumentText> document;
  auto read = for_each_row(conn,
                           "SELECT name, created_at, email, job_title, memo FROM humans WHERE id = ?1 AND deleted_at IS NULL",
                           id, [&](db_core::Statement& row) {
                             document = DocumentText{row.column_text(0), {}, row.column_text(1)};
                             for (int column : {2, 3, 4}) append_line(document->body, row.column_text(column));
                           });
  if (!read) return std::unexpected(read.error());
  return document;
}

Loaded load_organization(db_core::Connection& conn, std::string_view id) {
  std::optional<DocumentText> document;
  auto read = for_each_row(
      conn, "SELECT name, memo, created_at FROM organizations WHERE id = ?1 AND deleted_at IS NULL", id,
      [&](db_core::Statement& row) {
        document = DocumentText{row.column_text(0), row.column_text(1), row.column_text(2)};
      });
  if (!read) return std::unexpected(read.error());
  return document;
}

}  // namespace

std::optional<std::string> text_members(std::string_view json) {
  TextCollector collector;
  if (!Json::sax_parse(json.begin(), json.end(), &collector)) return std::nullopt;
  return std::move(collector.text);
}

std::expected<std::optional<IndexChange>, db_core::Error> load_index_change(db_core::Connection& conn,
                                                                            const DocumentKey& key) {
  Loaded loaded = std::nullopt;
  if (key.entity_type == "session") loaded = load_session(conn, key.entity_id);
  else if (key.entity_type == "human") loaded = load_human(conn, key.entity_id);
  else if (key.entity_type == "organization") loaded = load_organization(conn, key.entity_id);
  else return std::nullopt;
  if (!loaded) return std::unexpected(loaded.error());
  if (auto& text = *loaded) {
    text->title = search_plugin::strip_markers(text->title);
    text->body = search_plugin::strip_markers(text->body);
    text->created_at = search_plugin::canonical_timestamp(text->created_at).value_or(text->created_at);
  }
  return IndexChange{key, std::move(*loaded)};
}

}  // namespace brevanto
