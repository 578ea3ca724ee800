#include "soniox/tokens.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace soniox {
namespace {

using Refs = std::span<const std::reference_wrapper<const Token>>;

bool has_content(const Token& token) { return !trim_white_space(token.text).empty(); }

std::optional<std::int32_t> parse_i32(std::string_view digits) {
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The speaker number a token gives: a number as is; an all-digit text minus one; else its digits.
std::optional<std::int32_t> speaker_number(const SpeakerId& speaker) {
  if (const auto* number = std::get_if<std::int32_t>(&speaker)) return *number;
  const std::string_view trimmed = trim_white_space(std::get<std::string>(speaker));
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.find_first_not_of("0123456789") == std::string_view::npos) {
    auto value = parse_i32(trimmed);
    if (!value) return std::nullopt;
    return *value - 1;
  }
  return soniox_speaker_digits(speaker);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) { return base::trim_unicode_white_space(text); }

bool starts_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  const auto seq = base::decode_utf8(text);
  return seq.valid && base::is_unicode_white_space(seq.code_point);
}

std::vector<TokenRefs> soniox_token_groups(Refs tokens) {
  std::vector<TokenRefs> groups;
  TokenRefs current;
  bool content = false;
  for (const auto& ref : tokens) {
    const Token& token = ref.get();
    if (starts_with_white_space(token.text)) {
      if (content && !current.empty()) groups.push_back(std::exchange(current, {}));
      content = false;
    }
    current.push_back(ref);
    if (has_content(token)) content = true;
  }
  if (!current.empty()) groups.push_back(std::move(current));
  return groups;
}

std::optional<SonioxWord> soniox_build_word(Refs group) {
  SonioxWord word;
  std::size_t counted = 0;
  double confidence_sum = 0;
  for (const auto& ref : group) {
    const Token& token = ref.get();
    const std::string_view trimmed = trim_white_space(token.text);
    if (trimmed.empty()) continue;
    ++counted;
    word.text += trimmed;
    if (!word.start_ms && token.start_ms) word.start_ms = token.start_ms;
    if (token.end_ms) word.end_ms = token.end_ms;
    confidence_sum += token.confidence.value_or(1.0);
    if (!word.language && token.language) word.language = token.language;
    if (!word.speaker && token.speaker) word.speaker = speaker_number(*token.speaker);
  }
  if (counted == 0) return std::nullopt;
  word.confidence = confidence_sum / static_cast<double>(counted);
  return word;
}

std::vector<SonioxWord> soniox_group_tokens(Refs tokens) {
  std::vector<SonioxWord> words;
  for (const auto& group : soniox_token_groups(tokens)) {
    if (auto word = soniox_build_word(group)) words.push_back(std::move(*word));
  }
  return words;
}

SplitTokens soniox_split_final_tokens(Refs tokens) {
  SplitTokens split;
  for (auto& group : soniox_token_groups(tokens)) {
    const bool final = std::all_of(group.begin(), group.end(), [](const auto& t) { return t.get().is_final == true; });
    auto& target = final ? split.final_tokens : split.non_final_tokens;
    target.insert(target.end(), group.begin(), group.end());
  }
  return split;
}

std::optional<std::int32_t> soniox_speaker_digits(const SpeakerId& speaker) {
  if (const auto* number = std::get_if<std::int32_t>(&speaker)) return *number;
  const std::string& text = std::get<std::string>(speaker);
  const auto first = text.find_first_of("0123456789");
  if (first == std::string::npos) return std::nullopt;
  return parse_i32(std::string_view(text).substr(first));
}

tessarin_interface::BatchResponse soniox_transcript_to_batch(const TranscriptResponse& transcript) {
  TokenRefs refs(transcript.tokens.begin(), transcript.tokens.end());
  tessarin_interface::BatchAlternatives alternative{transcript.text, 1.0, {}};
  for (auto& word : soniox_group_tokens(refs)) {
    std::optional<std::uint64_t> speaker;
    if (word.speaker && *word.speaker >= 0) speaker = static_cast<std::uint64_t>(*word.speaker);
    alternative.words.push_back(tessarin_interface::BatchWord{
        word.text, word.start_ms ? static_cast<double>(*word.start_ms) / 1000.0 : 0.0,
        word.end_ms ? static_cast<double>(*word.end_ms) / 1000.0 : 0.0, word.confidence, 2, speaker, word.text});
  }
  tessarin_interface::BatchResponse response;
  response.metadata = nlohmann::json::object();
  response.results.channels.push_back(tessarin_interface::BatchChannel{{std::move(alternative)}});
  return response;
}

}  // namespace soniox
