#include "search/search_documents.hpp"

#include <base/utf8.hpp>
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

// One pass over JSON for what text_members needs, without the SAX parser's per-character work: as
// strict as the parser (RFC 8259; strings of valid UTF-8 without control characters), it joins the
// string values of "text" members as TextCollector does. It leaves to the parser what it does not
// read itself, a byte-order mark and \u escapes.
class TextScanner {
 public:
  enum class Outcome { text, invalid, undecided };

  explicit TextScanner(std::string_view json) : at_(json.data()), end_(json.data() + json.size()) {}

  std::string text;

  Outcome scan() {
    if (at_ != end_ && static_cast<unsigned char>(*at_) == 0xEF) return Outcome::undecided;
    std::vector<char> open;  // '{' or '[' of each container around the value
    bool collect = false;    // the value is a member named "text"
    enum class Next { value, key, after };
    Next next = Next::value;
    for (;;) {
      skip_space();
      if (next == Next::key) {
        if (at_ == end_ || *at_ != '"') return Outcome::invalid;
        if (auto read = read_string(key_); read != Outcome::text) return read;
        skip_space();
        if (at_ == end_ || *at_ != ':') return Outcome::invalid;
        ++at_;
        collect = key_ == "text";
        next = Next::value;
        continue;
      }
      if (next == Next::after) {
        collect = false;
        if (open.empty()) return at_ == end_ ? Outcome::text : Outcome::invalid;
        if (at_ == end_) return Outcome::invalid;
        const char c = *at_++;
        if (c == ',') {
          next = open.back() == '{' ? Next::key : Next::value;
        } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
          open.pop_back();
        } else {
          return Outcome::invalid;
        }
        continue;
      }
      if (at_ == end_) return Outcome::invalid;
      const char c = *at_;
      next = Next::after;
      if (c == '{' || c == '[') {
        ++at_;
        open.push_back(c);
        skip_space();
        if (at_ != end_ && *at_ == (c == '{' ? '}' : ']')) {
          ++at_;
          open.pop_back();
        } else {
          next = c == '{' ? Next::key : Next::value;
        }
      } else if (c == '"') {
        if (auto read = read_string(value_); read != Outcome::text) return read;
        if (collect) append(value_);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (auto read = read_number(); read != Outcome::text) return read;
      } else if (!read_word("true") && !read_word("false") && !read_word("null")) {
        return Outcome::invalid;
      }
      collect = false;
    }
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  void skip_space() {
    while (at_ != end_ && is_space(*at_)) ++at_;
  }

  // As TextCollector::string: one space between pieces unless either side has one.
  void append(const std::string& piece) {
    const bool spaced = text.empty() || is_space(text.back()) || (!piece.empty() && is_space(piece.front()));
    if (!spaced) text += ' ';
    text += piece;
  }

  // The string at `at_` (its opening quote), unescaped into `out`.
  Outcome read_string(std::string& out) {
    out.clear();
    ++at_;
    const char* run = at_;
    for (;;) {
      if (at_ == end_) return Outcome::invalid;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        out.append(run, at_);
        ++at_;
        return Outcome::text;
      }
      if (byte < 0x20) return Outcome::invalid;
      if (byte == '\\') {
        out.append(run, at_);
        if (++at_ == end_) return Outcome::invalid;
        switch (*at_) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': return Outcome::undecided;
          default: return Outcome::invalid;
        }
        run = ++at_;
        continue;
      }
      if (byte >= 0x80) {
        const auto sequence = base::decode_utf8(std::string_view(at_, static_cast<std::size_t>(end_ - at_)));
        if (!sequence.valid) return Outcome::invalid;
        at_ += sequence.length;
        continue;
      }
      ++at_;
    }
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?; a number with an exponent or of many digits may be
  // out of a double's range, which the parser refuses: left to it.
  Outcome read_number() {
    const char* start = at_;
    if (*at_ == '-') ++at_;
    if (at_ == end_ || !is_digit(*at_)) return Outcome::invalid;
    if (*at_++ != '0')
      while (at_ != end_ && is_digit(*at_)) ++at_;
    if (at_ != end_ && *at_ == '.') {
      if (++at_ == end_ || !is_digit(*at_)) return Outcome::invalid;
      while (at_ != end_ && is_digit(*at_)) ++at_;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) return Outcome::undecided;
    return at_ - start > 300 ? Outcome::undecided : Outcome::text;
  }

  bool read_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  const char* at_;
  const char* end_;
  std::string key_, value_;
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

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Whether the document's text opens with a Markdown heading of its own title (a generated note's
// "## Summary" under its title "Summary"): the title is then not written twice.
bool opens_with_title(std::string_view text, std::string_view title) {
  title = trimmed(title);
  const auto line = trimmed(text.substr(0, text.find('\n')));
  const auto marks = line.find_first_not_of('#');
  if (title.empty() || marks == 0 || marks > 6 || marks == std::string_view::npos || (line[marks] != ' ' && line[marks] != '\t'))
    return false;
  auto heading = trimmed(line.substr(marks));
  // A closing sequence of marks is no part of the heading's text.
  if (const auto closing = heading.find_last_not_of('#'); closing != std::string_view::npos && closing + 1 < heading.size() &&
                                                           (heading[closing] == ' ' || heading[closing] == '\t'))
    heading = trimmed(heading.substr(0, closing));
  return heading == title;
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
  auto session = for_each_row(conn,
                              // Dated as the session shows itself: when it took place, else when it was made.
                              "SELECT substr(title, 1, 500), COALESCE(NULLIF(started_at, ''), created_at), locked"
                              " FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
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
        const std::string title = row.column_text(0);
        const std::string text = document_text(row.column_text(1), row.column_text(2));
        if (!opens_with_title(text, title)) append_line(body, title);
        append_line(body, text);
      });
  if (!documents) return std::unexpected(documents.error());
  auto transcripts = for_each_row(
      conn,
      "SELECT t.memo, t.words_json FROM transcripts t WHERE t.session_id = ?1 AND t.deleted_at IS NULL"
      " AND NOT EXISTS (SELECT 1 FROM transcripts later WHERE later.session_id = t.session_id"
      " AND later.source = 'batch' AND later.deleted_at IS NULL"
      " AND (later.created_at > t.created_at OR (later.created_at = t.created_at AND later.id > t.id)))"
      " ORDER BY t.started_at_ms, t.id",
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
                           "SELECT substr(name, 1, 500), created_at, email, job_title, memo FROM humans WHERE id = ?1 AND deleted_at IS NULL",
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
      conn, "SELECT substr(name, 1, 500), memo, created_at FROM organizations WHERE id = ?1 AND deleted_at IS NULL", id,
      [&](db_core::Statement& row) {
        document = DocumentText{row.column_text(0), row.column_text(1), row.column_text(2)};
      });
  if (!read) return std::unexpected(read.error());
  return document;
}

}  // namespace

std::optional<std::string> text_members(std::string_view json) {
  TextScanner scanner(json);
  switch (scanner.scan()) {
    case TextScanner::Outcome::text: return std::move(scanner.text);
    case TextScanner::Outcome::invalid: return std::nullopt;
    case TextScanner::Outcome::undecided: break;
  }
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
