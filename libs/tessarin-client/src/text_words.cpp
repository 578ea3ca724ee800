#include "tessarin-client/text_words.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace tessarin_client {
namespace {

template <class OnWord>
void for_each_word(std::string_view text, OnWord on_word) {
  std::size_t start = std::string_view::npos;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto seq = base::decode_utf8(text.substr(at));
    const bool space = seq.valid && base::is_unicode_white_space(seq.code_point);
    if (space && start != std::string_view::npos) {
      on_word(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
    at += seq.length == 0 ? 1 : seq.length;
  }
  if (start != std::string_view::npos) on_word(text.substr(start));
}

}  // namespace

std::vector<std::string_view> unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  for_each_word(text, [&](std::string_view w) { words.push_back(w); });
  return words;
}

std::size_t unicode_word_count(std::string_view text) {
  std::size_t n = 0;
  for_each_word(text, [&](std::string_view) { ++n; });
  return n;
}

bool is_blank(std::string_view text) { return base::trim_unicode_white_space(text).empty(); }

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) {
    const auto length = base::decode_utf8(text.substr(at)).length;
    at += length == 0 ? 1 : length;
  }
  return n;
}

std::string_view word_text_without_edge_punctuation(std::string_view token) {
  auto punctuation = [](char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  };
  std::size_t first = 0;
  std::size_t last = token.size();
  while (first < last && punctuation(token[first])) ++first;
  while (last > first && punctuation(token[last - 1])) --last;
  return first == last ? token : token.substr(first, last - first);
}

std::vector<SpreadWord> spread_segment_words(std::string_view text, double start, double end) {
  const auto pieces = unicode_words(text);
  std::vector<SpreadWord> words;
  if (pieces.empty()) return words;
  const double step = std::max(end - start, 0.0) / static_cast<double>(pieces.size());
  words.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    words.push_back({pieces[i], start + static_cast<double>(i) * step,
                     last ? end : start + static_cast<double>(i + 1) * step});
  }
  return words;
}

}  // namespace tessarin_client
