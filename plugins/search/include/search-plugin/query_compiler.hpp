#pragma once
// Turns a SearchQuery into what the index runs: the checked filters and the query's terms as FTS5
// expressions and LIKE patterns, never as engine syntax taken from the user.
//
// Terms are split as the index splits text (unicode61, diacritics folded). A term holding Han,
// Hiragana, Katakana, Hangul or Thai letters is matched as a substring through the trigram table:
// by MATCH from three characters, by LIKE below that. Other terms match words (Porter-stemmed by the
// index); the last one also as a prefix unless the text ends in white space.
#include "search-plugin/search_records.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace search_plugin {

inline constexpr std::size_t kMaxQueryCharacters = 1000;
inline constexpr std::size_t kMaxQueryTerms = 32;

// A piece of text as the index's tokenizer sees it.
struct SplitTerm {
  std::string folded;    // case and diacritics folded
  std::string original;  // the bytes of the text it came from
};

// The index's word splitting (FTS5's unicode61 with diacritics folded) on a private in-memory
// database. Calls are serialised.
class TermSplitter {
 public:
  static std::expected<TermSplitter, std::string> open();
  TermSplitter(TermSplitter&&) noexcept;
  TermSplitter& operator=(TermSplitter&&) noexcept;
  ~TermSplitter();

  std::vector<SplitTerm> split(std::string_view text) const;

 private:
  struct Impl;
  explicit TermSplitter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct QueryTerm {
  std::string text;  // folded for a word, as typed for a substring
  bool substring = false;
  bool prefix = false;
  bool operator==(const QueryTerm&) const = default;
};

struct CompiledQuery {
  SearchMatch match = SearchMatch::all;
  std::vector<QueryTerm> terms;
  // Each a part that a document matches or not: in "all" mode every part must match, in "any" mode
  // one. Empty strings when the query has no such term.
  std::string word_expression;            // FTS5 expression on `documents`
  std::string gram_expression;            // FTS5 expression on `grams` (substrings of 3 characters or more)
  std::vector<std::string> like_patterns;  // shorter substrings, escaped with '\'
  std::vector<std::string> entity_types;   // the index's names
  std::optional<std::string> created_from;  // canonical UTC timestamps (see canonical_timestamp)
  std::optional<std::string> created_to;
  std::size_t limit = 20;
  std::size_t offset = 0;
  // The engine work a query may take before it stops with the timeout text.
  std::chrono::milliseconds time_limit{500};

  bool has_filters() const { return entity_types.size() < 3 || created_from || created_to; }
  // No terms: the query lists entities by the filters, newest first.
  bool lists_by_date() const { return terms.empty(); }
};

// The error texts the search command gives for a bad query.
std::expected<CompiledQuery, std::string> compile_query(const SearchQuery& query, const TermSplitter& splitter);

// "2026-03-01T10:00:00Z", "2026-03-01T12:00:00.5+02:00", ... as "2026-03-01T10:00:00.000Z" (the form
// app.db writes), so that the texts compare by time; none when `text` is not an RFC 3339 timestamp.
std::optional<std::string> canonical_timestamp(std::string_view text);

// Whether `c` is a Han, Hiragana, Katakana, Hangul or Thai letter.
bool is_substring_script(char32_t c);
// Whether `text` holds such a letter.
bool has_substring_script(std::string_view text);

}  // namespace search_plugin
