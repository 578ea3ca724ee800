#include "tessarin-client/word_text.hpp"

namespace tessarin_client {

namespace {

bool is_ascii_punctuation(char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

}  // namespace

std::string word_text_without_edge_punctuation(std::string_view token) {
  std::size_t first = 0;
  std::size_t last = token.size();
  while (first < last && is_ascii_punctuation(token[first])) ++first;
  while (last > first && is_ascii_punctuation(token[last - 1])) --last;
  if (first == last) return std::string(token);
  return std::string(token.substr(first, last - first));
}

}  // namespace tessarin_client
