#include "tessarin-client/adapter/assemblyai/batch.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_values.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/speaker_hints.hpp"

namespace tessarin_client::assemblyai {
namespace {

using namespace tessarin_interface;

// The list index of a word's channel ("1" is the first); unreadable counts as the first.
std::uint64_t channel_number(const std::optional<std::string>& text) {
  if (!text) return 1;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 1;
  std::uint64_t k = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 1;
  return k;
}

// The word's own channel field: the signed number minus one, never below 0.
std::int32_t word_channel(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return 0;
  std::int32_t m = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), m);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return m > 0 ? m - 1 : 0;
}

}  // namespace

std::expected<Url, SttClientError> assemblyai_batch_api_base(std::string_view api_base) {
  if (api_base.empty()) {
    auto url = parse_url(provider_hosts()->assemblyai_api_base + "/v2");
    if (!url) return std::unexpected(SttClientError{SttClientError::Kind::AudioProcessing, "invalid_default_api_url"});
    return std::move(*url);
  }
  auto url = parse_url(api_base);
  if (!url) return std::unexpected(SttClientError{SttClientError::Kind::AudioProcessing, "invalid_api_base"});
  append_url_path(*url, "v2");
  return std::move(*url);
}

std::vector<std::string> assemblyai_speech_models(const ListenParams& params) {
  static const std::vector<std::string> kDefault = {"universal-3-5-pro", "universal-2"};
  if (!params.model || params.model->empty() || is_auto_or_cloud_model(*params.model)) return kDefault;
  const auto& m = *params.model;
  if (m == "u3-rt-pro" || m == "universal-3-pro" || m == "universal-3-5-pro" || m == "universal-3-5-pro-realtime") {
    return kDefault;
  }
  return {m};
}

std::string_view assemblyai_upload_content_type(const std::filesystem::path& path) {
  return upload_audio_content_type(path);
}

std::string assemblyai_transcript_request(std::string_view upload_url, const ListenParams& params) {
  nlohmann::ordered_json body;
  body["audio_url"] = upload_url;
  body["speech_models"] = assemblyai_speech_models(params);
  if (params.languages.size() == 1) {
    body["language_code"] = language_iso639_1_code(params.languages.front().iso639);
  } else {
    body["language_detection"] = true;
  }
  body["speaker_labels"] = true;
  if (params.num_speakers) body["speakers_expected"] = *params.num_speakers;
  const auto min = speaker_count_hint(params, params.min_speakers, "pyannote_min_speakers");
  const auto max = speaker_count_hint(params, params.max_speakers, "pyannote_max_speakers");
  if (min || max) {
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    if (min) options["min_speakers_expected"] = *min;
    if (max) options["max_speakers_expected"] = *max;
    body["speaker_options"] = std::move(options);
  }
  body["multichannel"] = params.channels >= 2;
  if (!params.keywords.empty()) body["keyterms_prompt"] = params.keywords;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Url assemblyai_poll_url(Url base, std::string_view job_id) {
  append_url_path(base, "transcript");
  base.segments().push_back(job_id);
  return base;
}

PollingConfig assemblyai_polling_config() { return polling_config_with(std::chrono::seconds(3), "transcription timed out"); }

BatchWord assemblyai_batch_word(const AssemblyAIBatchWord& word, SpeakerTable& speakers, std::uint64_t& next_speaker) {
  BatchWord out;
  out.word = word.text;
  out.punctuated_word = word.text;
  out.start = static_cast<double>(word.start) / 1000.0;
  out.end = static_cast<double>(word.end) / 1000.0;
  out.confidence = word.confidence;
  out.channel = word_channel(word.channel);
  if (word.speaker) {
    auto [it, added] = speakers.try_emplace(*word.speaker, next_speaker);
    if (added) ++next_speaker;
    out.speaker = it->second;
  }
  return out;
}

BatchChannel assemblyai_channel_from_words(std::vector<BatchWord> words, double confidence) {
  std::string transcript;
  for (const auto& w : words) {
    if (!transcript.empty()) transcript += ' ';
    transcript += w.punctuated_word.value_or(w.word);
  }
  return BatchChannel{{BatchAlternatives{std::move(transcript), confidence, std::move(words)}}};
}

BatchResponse assemblyai_batch_response(TranscriptResponse response) {
  const double confidence = response.confidence.value_or(1.0);
  const std::uint32_t channels = std::min(std::max(response.audio_channels.value_or(1), 1u), kMaxBatchChannels);
  SpeakerTable speakers;
  std::uint64_t next_speaker = 0;
  BatchResponse out;
  out.metadata = {{"audio_duration", response.audio_duration ? nlohmann::json(*response.audio_duration) : nullptr}};
  const auto words = response.words.value_or(std::vector<AssemblyAIBatchWord>{});
  if (channels >= 2) {
    std::vector<std::vector<BatchWord>> lists(channels);
    for (const auto& w : words) {
      const std::uint64_t k = channel_number(w.channel);
      const std::uint64_t index = std::min<std::uint64_t>(k == 0 ? 0 : k - 1, channels - 1);
      lists[index].push_back(assemblyai_batch_word(w, speakers, next_speaker));
    }
    for (auto& list : lists) out.results.channels.push_back(assemblyai_channel_from_words(std::move(list), confidence));
    return out;
  }
  std::vector<BatchWord> converted;
  converted.reserve(words.size());
  for (const auto& w : words) converted.push_back(assemblyai_batch_word(w, speakers, next_speaker));
  out.results.channels.push_back(
      BatchChannel{{BatchAlternatives{response.text.value_or(""), confidence, std::move(converted)}}});
  return out;
}

}  // namespace tessarin_client::assemblyai
