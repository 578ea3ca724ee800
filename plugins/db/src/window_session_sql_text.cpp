#include "window_session_sql_text.hpp"

#include <algorithm>
#include <cctype>

namespace db_plugin {
namespace {

bool word_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || std::isalnum(byte) || c == '_' || c == '$';
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Letter case aside, as SQLite compares names (ASCII only).
bool same_word(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// `main` at [begin, end): followed by '.', after white space that follows INTO or UPDATE.
bool names_a_written_table(std::string_view sql, std::size_t begin, std::size_t end) {
  if (end >= sql.size() || sql[end] != '.') return false;
  std::size_t before = begin;
  if (before == 0 || !space(sql[before - 1])) return false;
  while (before > 0 && space(sql[before - 1])) --before;
  std::size_t start = before;
  while (start > 0 && word_char(sql[start - 1])) --start;
  const auto previous = sql.substr(start, before - start);
  return same_word(previous, "into") || same_word(previous, "update");
}

// Calls `visit(begin, end)` for each word of `sql` until it answers false; false then.
template <class Visit>
bool each_word(std::string_view sql, Visit visit) {
  std::size_t i = 0;
  while (i < sql.size()) {
    if (!word_char(sql[i])) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    while (i < sql.size() && word_char(sql[i])) ++i;
    if (!visit(begin, i)) return false;
  }
  return true;
}

}  // namespace

bool window_session_text_allowed(std::string_view sql) {
  // A comment could hold the INTO or UPDATE that main is read after.
  if (sql.find("--") != std::string_view::npos || sql.find("/*") != std::string_view::npos) return false;
  return each_word(sql, [&](std::size_t begin, std::size_t end) {
    const auto word = sql.substr(begin, end - begin);
    if (same_word(word, "with")) return false;
    return !same_word(word, "main") || names_a_written_table(sql, begin, end);
  });
}

bool contains_word(std::string_view sql, std::string_view word) {
  return !each_word(sql, [&](std::size_t begin, std::size_t end) { return !same_word(sql.substr(begin, end - begin), word); });
}

}  // namespace db_plugin
