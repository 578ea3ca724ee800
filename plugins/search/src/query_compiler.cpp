#include "search-plugin/query_compiler.hpp"

#include "fts5_api.hpp"

#include <base/utf8.hpp>
#include <db-core/sqlite.hpp>

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <mutex>

namespace search_plugin {

namespace {

constexpr const char* kTooLong = "search query is too long";

// The unicode61 tokenizer of FTS5 with the index's options, created on `conn`.
struct Unicode61 {
  fts5_tokenizer api{};
  Fts5Tokenizer* tokenizer = nullptr;
};

std::expected<Unicode61, std::string> find_unicode61(sqlite3* db) {
  auto api = find_fts5_api(db);
  if (!api) return std::unexpected(api.error());
  fts5_api* fts5 = *api;
  Unicode61 found;
  void* context = nullptr;
  if (fts5->xFindTokenizer(fts5, "unicode61", &context, &found.api) != SQLITE_OK)
    return std::unexpected(std::string("the unicode61 tokenizer is not available"));
  const char* options[] = {"remove_diacritics", "2"};
  if (found.api.xCreate(context, options, 2, &found.tokenizer) != SQLITE_OK)
    return std::unexpected(std::string("the unicode61 tokenizer could not be created"));
  return found;
}

struct SplitContext {
  std::string_view text;
  std::vector<SplitTerm>* out;
};

int collect_token(void* context, int, const char* token, int length, int start, int end) {
  auto* split = static_cast<SplitContext*>(context);
  split->out->push_back({std::string(token, static_cast<std::size_t>(length)),
                         std::string(split->text.substr(static_cast<std::size_t>(start),
                                                        static_cast<std::size_t>(end - start)))});
  return SQLITE_OK;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += base::decode_utf8(text.substr(i)).length;
  return count;
}

// An FTS5 string: the term in double quotes, its own quotes doubled.
std::string fts_string(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// A LIKE pattern finding `term` anywhere, with '\' escaping %, _ and itself.
std::string like_pattern(std::string_view term) {
  std::string out = "%";
  for (char c : term) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + '%';
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

bool ends_in_white_space(std::string_view text) {
  if (text.empty()) return false;
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  const auto seq = base::decode_utf8(text.substr(last));
  return seq.valid && base::is_unicode_white_space(seq.code_point);
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

struct TermSplitter::Impl {
  db_core::Connection conn;
  Unicode61 unicode61;
  mutable std::mutex mutex;
  ~Impl() {
    if (unicode61.tokenizer) unicode61.api.xDelete(unicode61.tokenizer);
  }
};

TermSplitter::TermSplitter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TermSplitter::TermSplitter(TermSplitter&&) noexcept = default;
TermSplitter& TermSplitter::operator=(TermSplitter&&) noexcept = default;
TermSplitter::~TermSplitter() = default;

std::expected<TermSplitter, std::string> TermSplitter::open() {
  auto conn = db_core::Connection::open({});
  if (!conn) return std::unexpected(conn.error().to_string());
  auto unicode61 = find_unicode61(conn->raw());
  if (!unicode61) return std::unexpected(unicode61.error());
  return TermSplitter(std::unique_ptr<Impl>(new Impl{std::move(*conn), *unicode61, {}}));
}

std::vector<SplitTerm> TermSplitter::split(std::string_view text) const {
  std::vector<SplitTerm> terms;
  SplitContext context{text, &terms};
  std::lock_guard lock(impl_->mutex);
  impl_->unicode61.api.xTokenize(impl_->unicode61.tokenizer, &context, FTS5_TOKENIZE_QUERY, text.data(),
                                 static_cast<int>(text.size()), collect_token);
  return terms;
}

bool is_substring_script(char32_t c) {
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x0E00, 0x0E7F},    // Thai
      {0x1100, 0x11FF},    // Hangul Jamo
      {0x2E80, 0x2FDF},    // CJK radicals
      {0x3005, 0x3007},    // ideographic iteration and zero
      {0x3040, 0x30FF},    // Hiragana, Katakana
      {0x3130, 0x318F},    // Hangul compatibility Jamo
      {0x31F0, 0x31FF},    // Katakana phonetic extensions
      {0x3400, 0x4DBF},    // CJK extension A
      {0x4E00, 0x9FFF},    // CJK unified ideographs
      {0xA960, 0xA97F},    // Hangul Jamo extended A
      {0xAC00, 0xD7FF},    // Hangul syllables, Jamo extended B
      {0xF900, 0xFAFF},    // CJK compatibility ideographs
      {0xFF66, 0xFF9F},    // half-width Katakana
      {0xFFA0, 0xFFDC},    // half-width Hangul
      {0x20000, 0x3FFFF},  // CJK extensions B and later
  };
  for (auto [first, last] : ranges)
    if (c >= first && c <= last) return true;
  return false;
}

bool has_substring_script(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Those scripts start at U+0E00, encoded from a lead byte of 0xE0: shorter sequences are skipped.
    if (static_cast<unsigned char>(text[i]) < 0xE0) {
      ++i;
      continue;
    }
    const auto seq = base::decode_utf8(text.substr(i));
    if (seq.valid && is_substring_script(seq.code_point)) return true;
    i += seq.length;
  }
  return false;
}

std::optional<std::string> canonical_timestamp(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  std::size_t at = 19;
  int millis = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t fraction_digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++fraction_digits)
      if (fraction_digits < 3) millis = millis * 10 + (text[at] - '0');
    if (fraction_digits == 0) return std::nullopt;
    for (; fraction_digits < 3; ++fraction_digits) millis *= 10;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    const auto oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = (*oh * 60 + *om) * (text[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const auto instant = sys_days{date} + hours{*hour} + minutes{*minute - offset_minutes} +
                       seconds{std::min(*second, 59)} + milliseconds{millis};
  const auto day_start = floor<days>(instant);
  const year_month_day utc{day_start};
  const hh_mm_ss time{floor<milliseconds>(instant - day_start)};
  if (static_cast<int>(utc.year()) < 0 || static_cast<int>(utc.year()) > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(utc.year()),
                     static_cast<unsigned>(utc.month()), static_cast<unsigned>(utc.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

std::expected<CompiledQuery, std::string> compile_query(const SearchQuery& query, const TermSplitter& splitter) {
  if (query.limit < 1 || query.limit > 100) return std::unexpected(std::string("limit must be between 1 and 100"));
  if (query.offset < 0 || query.offset > 1000) return std::unexpected(std::string("offset must be at most 1000"));
  CompiledQuery compiled;
  compiled.match = query.match;
  compiled.limit = static_cast<std::size_t>(query.limit);
  compiled.offset = static_cast<std::size_t>(query.offset);
  for (const auto* bound : {&query.created_from, &query.created_to}) {
    if (!*bound) continue;
    auto canonical = canonical_timestamp(**bound);
    if (!canonical) return std::unexpected("invalid date: " + **bound);
    (bound == &query.created_from ? compiled.created_from : compiled.created_to) = std::move(canonical);
  }
  for (auto type : {EntityType::session, EntityType::human, EntityType::organization}) {
    const bool chosen = query.entity_types.empty() ||
                        std::find(query.entity_types.begin(), query.entity_types.end(), type) != query.entity_types.end();
    if (chosen) compiled.entity_types.emplace_back(entity_type_name(type));
  }

  const auto text = base::to_valid_utf8(query.text);
  if (count_code_points(text) > kMaxQueryCharacters) return std::unexpected(std::string(kTooLong));
  auto split = splitter.split(text);
  if (split.size() > kMaxQueryTerms) return std::unexpected(std::string(kTooLong));
  const bool as_you_type = !ends_in_white_space(text);

  std::vector<std::string> words, grams;
  for (std::size_t i = 0; i < split.size(); ++i) {
    auto& term = split[i];
    if (term.folded.empty()) continue;
    QueryTerm compiled_term;
    compiled_term.substring = has_substring_script(term.original);
    if (compiled_term.substring) {
      compiled_term.text = std::move(term.original);
      if (count_code_points(compiled_term.text) >= 3) grams.push_back(fts_string(compiled_term.text));
      else compiled.like_patterns.push_back(like_pattern(compiled_term.text));
    } else {
      compiled_term.text = std::move(term.folded);
      compiled_term.prefix = as_you_type && i + 1 == split.size();
      words.push_back(fts_string(compiled_term.text) + (compiled_term.prefix ? "*" : ""));
    }
    compiled.terms.push_back(std::move(compiled_term));
  }
  const std::string_view separator = query.match == SearchMatch::all ? " AND " : " OR ";
  compiled.word_expression = join(words, separator);
  compiled.gram_expression = join(grams, separator);
  return compiled;
}

}  // namespace search_plugin
