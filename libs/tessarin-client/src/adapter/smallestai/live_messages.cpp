#include "tessarin-client/adapter/smallestai/live_messages.hpp"

#include <limits>

#include "base/utf8.hpp"
#include "tessarin-client/provider_values.hpp"

namespace tessarin_client::smallestai {

using namespace tessarin_interface;

namespace {

constexpr std::string_view kProviderError = "provider error";

std::optional<std::int32_t> stream_speaker(const std::optional<SmallestSpeaker>& speaker) {
  if (!speaker) return std::nullopt;
  if (const auto* number = std::get_if<std::int32_t>(&*speaker)) return *number;
  const auto parsed = parse_speaker_number(std::get<std::string>(*speaker));
  if (!parsed || *parsed > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(*parsed);
}

}  // namespace

std::expected<SmallestRealtimeMessage, json::Error> read_smallestai_message(std::string_view text) {
  return json::from_text<SmallestRealtimeMessage>(text);
}

std::optional<std::string> smallestai_error_text(const SmallestRealtimeMessage& message) {
  if (message.error) {
    if (const auto* text = std::get_if<std::string>(&*message.error)) return *text;
    const auto& object = std::get<SmallestErrorObject>(*message.error);
    const std::string taken = object.message ? *object.message
                              : object.error ? *object.error
                              : object.detail ? *object.detail
                                              : std::string(kProviderError);
    return object.code ? *object.code + ": " + taken : taken;
  }
  const bool reports = message.type == "error" || message.status == "failed" || message.status == "error";
  if (!reports) return std::nullopt;
  if (message.message) return *message.message;
  if (message.detail) return *message.detail;
  return std::string(kProviderError);
}

StreamWord smallestai_word_to_stream_word(const SmallestRealtimeWord& word) {
  return StreamWord{word.word,     word.start, word.end, word.confidence.value_or(1.0), stream_speaker(word.speaker),
                    word.word, word.language};
}

std::vector<StreamWord> smallestai_words_to_stream_words(const std::vector<SmallestRealtimeWord>& words) {
  std::vector<StreamWord> out;
  out.reserve(words.size());
  for (const auto& word : words) out.push_back(smallestai_word_to_stream_word(word));
  return out;
}

std::vector<std::string> smallestai_keywords(const std::vector<std::string>& keywords, std::size_t limit) {
  std::vector<std::string> kept;
  for (const auto& keyword : keywords) {
    if (kept.size() >= limit) break;
    const std::string_view trimmed = base::trim_unicode_white_space(keyword);
    if (trimmed.empty() || trimmed.find_first_of(":,") != std::string_view::npos) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

}  // namespace tessarin_client::smallestai
