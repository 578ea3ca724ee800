#include "text.hpp"

#include "base/utf8.hpp"

namespace db_reactive::text {
namespace {

// The code point at `at` is white space; its length in `length`.
bool space_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto sequence = base::decode_utf8(text.substr(at));
  length = sequence.length == 0 ? 1 : sequence.length;
  return sequence.valid && base::is_unicode_white_space(sequence.code_point);
}

}  // namespace

std::size_t skip_space(std::string_view text, std::size_t from) {
  std::size_t length = 0;
  while (from < text.size() && space_at(text, from, length)) from += length;
  return from;
}

std::size_t find_space(std::string_view text, std::size_t from) {
  std::size_t length = 0;
  while (from < text.size() && !space_at(text, from, length)) from += length;
  return from;
}

std::string_view trim(std::string_view text) {
  const auto begin = skip_space(text);
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const auto word_end = find_space(text, at);
    end = word_end;
    at = skip_space(text, word_end);
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t at = skip_space(text); at < text.size(); at = skip_space(text, at)) {
    const auto end = find_space(text, at);
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace db_reactive::text
