#include "vaviroru2-core/direct_rules.hpp"

#include <base/utf8.hpp>
#include <json/read.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vaviroru2_core {

using tessarin_client::SttClientError;
using namespace tessarin_interface;

namespace {

constexpr std::int64_t kLongestWaitSeconds = 90;

bool is_rate_limit_answer(const SttClientError& error) {
  using K = SttClientError::Kind;
  return (error.kind == K::UnexpectedStatus || error.kind == K::ProviderFailure) && error.status == 429;
}

// A decimal number as the provider writes it: sign, digits with an optional point, optional exponent.
// Words such as "inf" or "nan" read as not finite and so give none too.
std::optional<double> read_decimal(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') return std::nullopt;  // never a wait
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The wait a rate-limited provider names in its error body, if it names a usable one.
std::optional<async::Duration> named_wait(const std::string& body) {
  auto parsed = json::from_text<nlohmann::json>(body);
  if (!parsed) return std::nullopt;
  static const nlohmann::json::json_pointer details("/error/details");
  if (!parsed->contains(details)) return std::nullopt;
  const auto& list = (*parsed)[details];
  if (!list.is_array()) return std::nullopt;
  for (const auto& element : list) {
    if (!element.is_object() || !element.contains("retryDelay")) continue;
    // The first element that names a delay decides, usable or not.
    const auto& delay = element["retryDelay"];
    if (!delay.is_string()) return std::nullopt;
    std::string_view text = delay.get_ref<const std::string&>();
    if (!text.ends_with('s')) return std::nullopt;
    text.remove_suffix(1);
    const auto seconds = read_decimal(base::trim_unicode_white_space(text));
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
    if (*seconds >= double(kLongestWaitSeconds)) return std::chrono::seconds(kLongestWaitSeconds);
    // Nearest nanosecond, ties to even (the default rounding mode).
    return async::Duration(static_cast<std::int64_t>(std::nearbyint(*seconds * 1e9)));
  }
  return std::nullopt;
}

// Adds `offset` to a numeric member; a sum that is not finite becomes null.
void shift_number(nlohmann::json& object, const char* name, double offset) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_number()) return;
  const double moved = found->get<double>() + offset;
  *found = std::isfinite(moved) ? nlohmann::json(moved) : nlohmann::json(nullptr);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::optional<async::Duration> batch_rate_limit_retry_delay(const SttClientError& error, std::uint32_t retries_made) {
  if (!is_rate_limit_answer(error)) return std::nullopt;
  if (error.kind == SttClientError::Kind::UnexpectedStatus) {
    if (auto wait = named_wait(error.body)) return wait;
  }
  // 15 s × 2^n passes 90 s from n = 3 on.
  if (retries_made >= 3) return std::chrono::seconds(kLongestWaitSeconds);
  return std::chrono::seconds(15LL << retries_made);
}

BatchResponse merge_segment_responses(std::vector<BatchResponse> responses, audio_utils::Duration segment_length) {
  const double step = double(segment_length.seconds) + double(segment_length.nanoseconds) / 1e9;
  std::uint64_t speaker_base = 0;
  nlohmann::json base_metadata;  // null until a part has some
  nlohmann::json labels = nlohmann::json::array();
  nlohmann::json segments = nlohmann::json::array();
  std::vector<std::string> texts;
  std::vector<BatchWord> words;

  for (std::size_t k = 0; k < responses.size(); ++k) {
    auto& response = responses[k];
    const double offset = double(k) * step;
    std::uint64_t label_count = 0;
    if (response.metadata.is_object()) {
      auto found = response.metadata.find("speaker_labels");
      if (found != response.metadata.end() && found->is_array()) {
        label_count = found->size();
        for (auto& label : *found) labels.push_back(label);
      }
      found = response.metadata.find("speaker_segments");
      if (found != response.metadata.end() && found->is_array()) {
        for (auto element : *found) {
          if (element.is_object()) {
            shift_number(element, "start", offset);
            shift_number(element, "end", offset);
          }
          segments.push_back(std::move(element));
        }
      }
    }
    if (base_metadata.is_null()) base_metadata = std::move(response.metadata);

    auto& channels = response.results.channels;
    if (channels.empty() || channels.front().alternatives.empty()) continue;
    auto& alternative = channels.front().alternatives.front();
    const auto text = base::trim_unicode_white_space(alternative.transcript);
    if (!text.empty()) texts.emplace_back(text);
    std::uint64_t speaker_count = 0;
    words.reserve(words.size() + alternative.words.size());
    for (auto& word : alternative.words) {
      if (word.speaker) {
        speaker_count = std::max(speaker_count, saturating_add(*word.speaker, 1));
        word.speaker = saturating_add(*word.speaker, speaker_base);
      }
      word.start += offset;
      word.end += offset;
      words.push_back(std::move(word));
    }
    speaker_base = saturating_add(speaker_base, std::max(speaker_count, label_count));
  }

  if (base_metadata.is_null()) base_metadata = nlohmann::json::object();
  if (base_metadata.is_object()) {
    if (!labels.empty()) base_metadata["speaker_labels"] = std::move(labels);
    if (!segments.empty()) base_metadata["speaker_segments"] = std::move(segments);
  }
  std::string transcript;
  for (const auto& text : texts) {
    if (!transcript.empty()) transcript += ' ';
    transcript += text;
  }
  BatchResponse merged;
  merged.metadata = std::move(base_metadata);
  merged.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(transcript), 1.0, std::move(words)}}});
  return merged;
}

BatchRunError google_cloud_preparation_failed() {
  return BatchRunError::with_message(BatchRunError::Kind::DirectRequestFailed, "google_cloud",
                                     "Brevanto couldn't prepare this recording for transcription.");
}

std::optional<std::string> base_language_code(const std::optional<std::string_view>& language) {
  if (!language) return std::nullopt;
  const auto text = base::trim_unicode_white_space(*language);
  if (text.empty()) return std::nullopt;
  const auto separator = text.find_first_of("_-");
  if (separator == 0) return std::nullopt;
  return std::string(text.substr(0, separator));
}

}  // namespace vaviroru2_core
