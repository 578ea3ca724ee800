#include "deeplink2-plugin/query.hpp"

#include <base/utf8.hpp>
#include <web-url/url.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace deeplink2_plugin {

namespace {

// A key of the table: numeric keys ("01" and "1") compare by value.
struct Key {
  std::string bytes;
  std::optional<std::uint32_t> number;
  bool operator<(const Key& other) const {
    if (number.has_value() != other.number.has_value()) return number.has_value();
    return number ? *number < *other.number : bytes < other.bytes;
  }
};

Key make_key(std::string bytes) {
  Key key{std::move(bytes), std::nullopt};
  if (!key.bytes.empty() && key.bytes.find_first_not_of("0123456789") == std::string::npos) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(key.bytes.data(), key.bytes.data() + key.bytes.size(), value);
    if (ec == std::errc() && end == key.bytes.data() + key.bytes.size()) key.number = value;
  }
  return key;
}

struct Entry;
using Table = std::map<Key, Entry>;
struct Text {
  std::string bytes;
  bool ascii = false;  // all bytes ASCII: valid UTF-8 without a look
};
struct EmptyText {};
struct BareKey {};
struct List {
  std::vector<Entry> items;
};
struct Nested {
  std::shared_ptr<Table> table = std::make_shared<Table>();
};
struct Entry : std::variant<Text, EmptyText, BareKey, List, Nested> {
  using variant::variant;
};

// One "%" at `read`: with two hexadecimal digits after it the byte they name, else the "%" kept with the
// byte after it, or the two after it when only the first of them is a hexadecimal digit. `seen` collects
// the bits of the bytes written.
[[gnu::always_inline]] inline void decode_percent(const char*& read, const char* end, char*& write, unsigned& seen) {
  const int high = end - read > 2 ? web_url::hex_digit_value(read[1]) : -1;
  const int low = high >= 0 ? web_url::hex_digit_value(read[2]) : -1;
  if (low >= 0) {
    const auto byte = static_cast<unsigned>(high * 16 + low);
    seen |= byte;
    *write++ = static_cast<char>(byte);
    read += 3;
    return;
  }
  const std::ptrdiff_t take = high >= 0 ? 3 : std::min<std::ptrdiff_t>(end - read, 2);
  for (std::ptrdiff_t i = 0; i < take; ++i) seen |= static_cast<unsigned char>(read[i]);
  write = std::copy(read, read + take, write);
  read += take;
}

// Decoded bytes, and whether all of them are ASCII (and so valid UTF-8 without a further look).
struct DecodedText {
  std::string bytes;
  bool ascii = false;
};

#if defined(__SSE2__)
__m128i spaces_for_plus(__m128i block) {
  return _mm_xor_si128(block, _mm_and_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('+')), _mm_set1_epi8('+' ^ ' ')));
}

// Bit i set where byte i of the 64 at `p` is "%".
std::uint64_t percent_bits(const char* p) {
  std::uint64_t bits = 0;
  for (int block = 0; block < 4; ++block) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
    bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('%'))))}
            << (16 * block);
  }
  return bits;
}
#endif

DecodedText decode_component(std::string_view text) {
  DecodedText decoded;
  unsigned seen = 0;
  // Decoding never lengthens the text.
  decoded.bytes.resize_and_overwrite(text.size(), [&](char* const out, std::size_t) {
    char* write = out;
    const char* read = text.data();
    const char* const end = read + text.size();
#if defined(__SSE2__)
    // The output is never ahead of the input, so a whole block read from the input always fits.
    __m128i seen_blocks = _mm_setzero_si128();
    // Long texts: the "%" of each 64 bytes found at once, and the bytes between them copied in blocks,
    // so that finding the next "%" never waits on decoding the last. The blocks may read up to 16 bytes
    // past the 64.
    for (const char* chunk = read; end - chunk >= 64 + 16; chunk += 64) {
      for (std::uint64_t bits = percent_bits(chunk); bits != 0; bits &= bits - 1) {
        const char* const percent = chunk + __builtin_ctzll(bits);
        if (percent < read) continue;  // kept with the "%" before it
        for (std::ptrdiff_t at = 0; at < percent - read; at += 16) {
          const __m128i block = spaces_for_plus(_mm_loadu_si128(reinterpret_cast<const __m128i*>(read + at)));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(write + at), block);
          seen_blocks = _mm_or_si128(seen_blocks, block);
        }
        write += percent - read;
        read = percent;
        decode_percent(read, end, write, seen);
      }
    }
    // Then sixteen bytes at a time: "+" turned into spaces and the block stored whole, the writing going
    // on from its first "%".
    while (end - read >= 16) {
      const __m128i block = spaces_for_plus(_mm_loadu_si128(reinterpret_cast<const __m128i*>(read)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(write), block);
      seen_blocks = _mm_or_si128(seen_blocks, block);
      const int percent = _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('%')));
      if (percent == 0) {
        read += 16;
        write += 16;
        continue;
      }
      const int first = __builtin_ctz(static_cast<unsigned>(percent));
      read += first;
      write += first;
      decode_percent(read, end, write, seen);
    }
    if (_mm_movemask_epi8(seen_blocks) != 0) seen |= 0x80;
#endif
    while (read != end) {
      const char c = *read;
      if (c == '%') {
        decode_percent(read, end, write, seen);
      } else {
        seen |= static_cast<unsigned char>(c);
        *write++ = c == '+' ? ' ' : c;
        ++read;
      }
    }
    return static_cast<std::size_t>(write - out);
  });
  decoded.ascii = seen < 0x80;
  return decoded;
}

QueryDecodeError multiple_values(std::size_t position) {
  return {QueryDecodeError::Kind::syntax, "Multiple values for the same key", position};
}

// Stores `entry` under `key` of `table`, by the repeat rules.
std::optional<QueryDecodeError> store(Table& table, Key key, Entry entry, std::size_t position) {
  auto it = table.find(key);
  if (it == table.end()) {
    table.emplace(std::move(key), std::move(entry));
    return std::nullopt;
  }
  Entry& existing = it->second;
  if (std::holds_alternative<EmptyText>(existing) || std::holds_alternative<BareKey>(existing))
    return multiple_values(position);
  if (auto* nested = std::get_if<Nested>(&existing); nested && std::holds_alternative<Nested>(entry)) {
    for (auto& [sub, value] : *std::get<Nested>(entry).table)
      if (auto failed = store(*nested->table, sub, value, position)) return failed;
    return std::nullopt;
  }
  if (auto* list = std::get_if<List>(&existing)) {
    list->items.push_back(std::move(entry));
    return std::nullopt;
  }
  existing = List{{std::move(existing), std::move(entry)}};
  return std::nullopt;
}

// The key's segments: its name, then each bracketed part ("" for "[]"), at most `max_depth` of them;
// what follows stays part of the last segment.
std::vector<std::string> key_segments(std::string_view raw, const QueryDecodeSettings& settings) {
  std::string key = settings.form_encoding ? decode_component(raw).bytes : std::string(raw);
  std::vector<std::string> segments;
  const auto open = settings.max_depth == 0 ? std::string::npos : key.find('[');
  const auto decoded = [&](std::string_view part) { return settings.form_encoding ? std::string(part) : decode_component(part).bytes; };
  if (open == std::string::npos || open == 0) {
    segments.push_back(decoded(key));
    return segments;
  }
  segments.push_back(decoded(std::string_view(key).substr(0, open)));
  std::size_t at = open;
  while (at < key.size() && key[at] == '[' && segments.size() <= settings.max_depth) {
    const auto close = key.find(']', at);
    if (close == std::string::npos) break;
    segments.push_back(decoded(std::string_view(key).substr(at + 1, close - at - 1)));
    at = close + 1;
  }
  if (at < key.size()) segments.back() += decoded(std::string_view(key).substr(at));
  return segments;
}

Text text_entry(DecodedText decoded) { return Text{std::move(decoded.bytes), decoded.ascii}; }

std::expected<Table, QueryDecodeError> read_table(std::string_view query, const QueryDecodeSettings& settings) {
  Table table;
  std::size_t begin = 0;
  while (begin <= query.size()) {
    auto end = query.find('&', begin);
    if (end == std::string_view::npos) end = query.size();
    const auto pair = query.substr(begin, end - begin);
    const std::size_t position = end + 1;  // past the "&", or length + 1 for the last pair
    begin = end + 1;
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    Entry entry = eq == std::string_view::npos ? Entry{BareKey{}}
                  : eq + 1 == pair.size()      ? Entry{EmptyText{}}
                                               : Entry{text_entry(decode_component(pair.substr(eq + 1)))};
    const auto raw_key = pair.substr(0, eq);
    if (!settings.form_encoding && (settings.max_depth == 0 || raw_key.find('[') == std::string_view::npos)) {
      // A plain key, the usual case: one segment.
      if (auto failed = store(table, make_key(decode_component(raw_key).bytes), std::move(entry), position))
        return std::unexpected(*failed);
      continue;
    }
    auto segments = key_segments(raw_key, settings);
    // Innermost first: name[a][b]=v is {name: {a: {b: v}}}; "[]" appends to a list.
    for (std::size_t i = segments.size(); i-- > 1;) {
      if (segments[i].empty()) {
        entry = List{{std::move(entry)}};
      } else {
        Nested nested;
        nested.table->emplace(make_key(std::move(segments[i])), std::move(entry));
        entry = std::move(nested);
      }
    }
    auto key = make_key(std::move(segments[0]));
    if (auto* list = std::get_if<List>(&entry); list && segments.size() > 1 && segments[1].empty()) {
      // name[]=v: appended to the list under name (or starting it).
      auto existing = table.find(key);
      if (existing != table.end() && !std::holds_alternative<Nested>(existing->second)) {
        for (auto& item : list->items)
          if (auto failed = store(table, key, std::move(item), position)) return std::unexpected(*failed);
        continue;
      }
    }
    if (auto failed = store(table, std::move(key), std::move(entry), position)) return std::unexpected(*failed);
  }
  return table;
}

QueryDecodeError record_error(std::string message) { return {QueryDecodeError::Kind::record, std::move(message), 0}; }

std::optional<QueryDecodeError> check_utf8(std::string_view bytes) {
  if (base::is_valid_utf8(bytes)) return std::nullopt;
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto sequence = base::decode_utf8(bytes.substr(at));
    if (!sequence.valid)
      return QueryDecodeError{QueryDecodeError::Kind::encoding, "invalid UTF-8 at byte " + std::to_string(at), at};
    at += sequence.length;
  }
  return std::nullopt;
}

std::expected<std::string, QueryDecodeError> text_of(Entry& entry) {
  if (auto* text = std::get_if<Text>(&entry)) {
    if (!text->ascii)
      if (auto bad = check_utf8(text->bytes)) return std::unexpected(*bad);
    return std::move(text->bytes);
  }
  if (auto* list = std::get_if<List>(&entry)) {
    Entry& last = list->items.back();
    if (std::holds_alternative<Nested>(last) || std::holds_alternative<List>(last))
      return std::unexpected(record_error("invalid type: sequence, expected a string"));
    return text_of(last);
  }
  if (auto* nested = std::get_if<Nested>(&entry)) {
    bool numeric = !nested->table->empty();
    for (const auto& [key, value] : *nested->table) numeric = numeric && key.number.has_value();
    return std::unexpected(record_error(numeric ? "invalid type: sequence, expected a string"
                                                : "invalid type: map, expected a string"));
  }
  return std::string();
}

// The keys no field took are ignored, once their names are valid UTF-8.
std::optional<QueryDecodeError> check_unknown_keys(const Table& table) {
  for (const auto& [key, entry] : table) {
    if (key.number) continue;
    auto bad = check_utf8(key.bytes);
    if (!bad) continue;
    if (key.bytes.find('[') != std::string::npos)
      return record_error(bad->to_string() +
                          "\nInvalid field contains an encoded bracket -- consider using form encoding mode"
                          "\nForm encoding mode reads %5B and %5D in keys as brackets.");
    return bad;
  }
  return std::nullopt;
}

// One field of a record: its query key, whether it may be absent, and where its text goes.
template <class R>
struct FieldSpec {
  std::string_view name;
  std::string R::*text = nullptr;
  std::optional<std::string> R::*optional_text = nullptr;
  bool required = false;
};

template <class R, std::size_t N>
std::expected<R, QueryDecodeError> fill(std::string_view query, const QueryDecodeSettings& settings,
                                        const FieldSpec<R> (&fields)[N]) {
  auto table = read_table(query, settings);
  if (!table) return std::unexpected(table.error());
  R record{};
  bool seen[N > 0 ? N : 1] = {};
  for (std::size_t i = 0; i < N; ++i) {
    auto found = table->find(make_key(std::string(fields[i].name)));
    if (found == table->end()) continue;
    seen[i] = true;
    Entry entry = std::move(found->second);
    table->erase(found);
    if (settings.repeats_are_errors && std::holds_alternative<List>(entry) && std::get<List>(entry).items.size() > 1)
      return std::unexpected(record_error("multiple values provided for non-sequence field"));
    if (fields[i].optional_text && std::holds_alternative<BareKey>(entry)) continue;
    auto text = text_of(entry);
    if (!text) return std::unexpected(text.error());
    if (fields[i].text) record.*fields[i].text = std::move(*text);
    else record.*fields[i].optional_text = std::move(*text);
  }
  if (auto bad = check_unknown_keys(*table)) return std::unexpected(*bad);
  for (std::size_t i = 0; i < N; ++i)
    if (!seen[i] && fields[i].required)
      return std::unexpected(record_error("missing field `" + std::string(fields[i].name) + "`"));
  return record;
}

}  // namespace

std::string QueryDecodeError::to_string() const {
  if (kind == Kind::syntax) return "parsing failed with error: '" + message + "' at position: " + std::to_string(position);
  return message;
}

std::expected<AuthCallbackSearch, QueryDecodeError> decode_auth_callback_query(std::string_view query,
                                                                               const QueryDecodeSettings& settings) {
  using R = AuthCallbackSearch;
  static const FieldSpec<R> fields[] = {{"access_token", &R::access_token}, {"refresh_token", &R::refresh_token},
                                        {"code", nullptr, &R::code}, {"state", nullptr, &R::state}};
  return fill(query, settings, fields);
}

std::expected<IntegrationCallbackSearch, QueryDecodeError> decode_integration_callback_query(
    std::string_view query, const QueryDecodeSettings& settings) {
  using R = IntegrationCallbackSearch;
  static const FieldSpec<R> fields[] = {{"integration_id", &R::integration_id, nullptr, true},
                                        {"status", &R::status, nullptr, true},
                                        {"disconnected_connection_id", nullptr, &R::disconnected_connection_id},
                                        {"return_to", nullptr, &R::return_to}};
  return fill(query, settings, fields);
}

std::expected<OnboardingDemoCompleteSearch, QueryDecodeError> decode_onboarding_demo_complete_query(
    std::string_view query, const QueryDecodeSettings& settings) {
  auto table = read_table(query, settings);
  if (!table) return std::unexpected(table.error());
  if (auto bad = check_unknown_keys(*table)) return std::unexpected(*bad);
  return OnboardingDemoCompleteSearch{};
}

}  // namespace deeplink2_plugin
