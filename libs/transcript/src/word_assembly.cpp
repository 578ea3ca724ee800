#include "transcript/word_assembly.hpp"

#include <string>

#include "transcript/arithmetic.hpp"
#include "unicode.hpp"

namespace transcript {
namespace {

bool closes_word(char32_t c) {
  return c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')' || c == '}' ||
         c == ']' || c == '\'' || c == '"';
}

}  // namespace

bool starts_new_word(std::string_view previous, std::string_view raw_word, std::string_view token_text) {
  const std::string_view before = unicode::trim_end(previous);
  if (before.empty()) return false;
  const char32_t last = unicode::last(before).value;
  if (!closes_word(last)) return false;
  const std::string_view source = token_text.empty() ? raw_word : token_text;
  if (source.empty()) return false;
  const char32_t next = unicode::first(source).value;
  if (!unicode::is_alphanumeric(next)) return false;
  if (last != '.') return true;
  if (unicode::is_numeric(next)) return false;
  if (!unicode::is_lowercase(next)) return true;
  if (before == ".") return true;
  const std::string_view head = before.substr(0, before.size() - 1);
  return !unicode::is_alphanumeric(unicode::last(head).value);
}

std::vector<PartialWord> assemble_words(std::span<const tessarin_interface::StreamWord> tokens,
                                        std::string_view hypothesis, std::int32_t channel) {
  std::vector<PartialWord> words;
  // One word per token at most, and room for the word a live channel holds back to join in front.
  words.reserve(tokens.size() + 1);
  std::size_t cursor = 0;
  for (const auto& token : tokens) {
    const std::string& raw = token.punctuated_word ? *token.punctuated_word : token.word;
    const std::string_view trimmed = unicode::trim(raw);
    std::string text;
    if (trimmed.empty()) {
      text = raw;
    } else if (const auto found = hypothesis.find(trimmed, cursor); found != std::string_view::npos) {
      text.assign(hypothesis.substr(cursor, found - cursor));
      text.append(trimmed);
      cursor = found + trimmed.size();
    } else {
      if (raw.empty() || raw.front() != ' ') text.push_back(' ');
      text.append(raw);
    }

    const std::int64_t start_ms = seconds_to_ms(token.start);
    const std::int64_t end_ms = seconds_to_ms(token.end);
    if (!words.empty() && (text.empty() || text.front() != ' ')) {
      const std::string_view rest = unicode::trim_start(text);
      PartialWord& previous = words.back();
      if (!starts_new_word(previous.text, token.word, rest)) {
        previous.text += text;
        previous.end_ms = end_ms;
        if (!previous.speaker_index) previous.speaker_index = token.speaker;
        continue;
      }
      text = " " + std::string(rest);
    }
    words.push_back(PartialWord{std::move(text), start_ms, end_ms, channel, token.speaker});
  }
  return words;
}

}  // namespace transcript
