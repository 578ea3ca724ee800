#include "tessarin-client/adapter/mistral/live.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "tessarin-client/adapter/mistral/realtime_events.hpp"
#include "tessarin-client/base64.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::mistral {

using namespace tessarin_interface;

namespace {

constexpr std::string_view kLogTarget = "tessarin_client::adapter::mistral::live";

UrlWithQuery default_endpoint() {
  auto url = default_ws_url(CloudProvider::mistral);
  if (!url) throw std::logic_error("invalid_default_ws_url");
  return std::move(*url);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const auto sequence = base::decode_utf8(text.substr(at));
    at += sequence.length == 0 ? 1 : sequence.length;
  }
  return count;
}

TranscriptResponse final_result(std::string transcript, std::vector<StreamWord> words, double start, double duration,
                                bool speech_final) {
  TranscriptResponse result;
  result.start = start;
  result.duration = duration;
  result.is_final = true;
  result.speech_final = speech_final;
  result.from_finalize = false;
  result.channel.alternatives.push_back(StreamAlternatives{std::move(transcript), std::move(words), 1.0, {}});
  result.metadata = stream_metadata_default();
  result.channel_index = {0, 1};
  return result;
}

}  // namespace

UrlWithQuery mistral_ws_base_url(std::string_view tagged_base) {
  if (tagged_base.empty()) return default_endpoint();
  if (auto cloud = cloud_listen_url(tagged_base)) return std::move(*cloud);
  auto base = parse_url(tagged_base);
  if (!base) return default_endpoint();
  const auto hosts = provider_hosts();
  const auto& entry = hosts->of(CloudProvider::mistral);
  std::string host = url_host(*base);
  if (host.empty()) host = entry.default_host;
  auto url = parse_url("wss://" + host + entry.socket_path);
  if (!url) return default_endpoint();
  set_ws_scheme(*url);
  return UrlWithQuery{std::move(*url), query_pairs(*base)};
}

Url MistralLiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams& params, std::uint8_t) const {
  auto [url, pairs] = mistral_ws_base_url(tagged_base);
  std::string model = params.model.value_or(std::string(kDefaultLiveModel));
  if (model == "auto" || model == "cloud" || model == "voxtral-mini-2602" || model == "voxtral-mini-latest") {
    model = std::string(kDefaultLiveModel);
  }
  QueryPairs query{{"model", std::move(model)}};
  for (auto& pair : pairs) query.push_back(std::move(pair));
  set_query_pairs(url, query);
  return url;
}

ws_client::Message mistral_initial_message(const ListenParams& params) {
  auto frame = R"({"type":"session.update","session":{"audio_format":{"encoding":"pcm_s16le","sample_rate":)" +
               std::to_string(params.sample_rate) + "}}}";
  base::log::debug(kLogTarget, "mistral_session_update_payload", {{"corvane.payload.size_bytes", frame.size()}});
  return ws_client::Message::text(std::move(frame));
}

ws_client::Message mistral_audio_message(const std::shared_ptr<const std::string>& chunk) {
  // Base64 needs no JSON escaping.
  return ws_client::Message::text(R"({"type":"input_audio.append","audio":")" +
                                  base64_encode(chunk ? *chunk : std::string()) + "\"}");
}

std::vector<StreamWord> MistralLiveAdapter::delta_words(std::string_view text) const {
  std::vector<StreamWord> words;
  for (const auto token : base::unicode_white_space_tokens(text)) {
    const auto n = static_cast<double>(word_counter_->fetch_add(1, std::memory_order_relaxed));
    words.push_back(StreamWord{std::string(token), n, n + 1, 1.0, std::nullopt, std::string(token), std::nullopt});
  }
  return words;
}

std::vector<StreamWord> mistral_segment_words(std::string_view text, double start, double step) {
  std::vector<StreamWord> words;
  double at = start;
  for (const auto token : base::unicode_white_space_tokens(text)) {
    words.push_back(StreamWord{std::string(token), at, at + step, 1.0, std::nullopt, std::string(token), std::nullopt});
    at = start + static_cast<double>(words.size()) * step;
  }
  return words;
}

std::vector<StreamResponse> MistralLiveAdapter::parse_response(std::string_view text) const {
  auto event = read_mistral_event(text);
  if (!event) {
    base::log::warn(kLogTarget, "mistral_json_parse_failed",
                    {{"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", text.size()}});
    return {};
  }
  return std::visit(
      [&](auto& e) -> std::vector<StreamResponse> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::SessionCreated>) {
          word_counter_->store(0, std::memory_order_relaxed);
          base::log::debug(kLogTarget, "mistral_session_created");
        } else if constexpr (std::is_same_v<E, event::SessionUpdated>) {
          base::log::debug(kLogTarget, "mistral_session_updated");
        } else if constexpr (std::is_same_v<E, event::TranscriptionLanguage>) {
          base::log::debug(kLogTarget, "mistral_transcription_language",
                           {{"corvane.stt.language_code", e.audio_language}});
        } else if constexpr (std::is_same_v<E, event::TranscriptionTextDelta>) {
          base::log::debug(kLogTarget, "mistral_transcription_text_delta",
                           {{"corvane.transcript.char_count", scalar_count(e.text)}});
          auto words = delta_words(e.text);
          if (words.empty()) return {};
          const double start = words.front().start;
          const double duration = words.back().end - start;
          return {final_result(std::move(e.text), std::move(words), start, duration, false)};
        } else if constexpr (std::is_same_v<E, event::TranscriptionSegment>) {
          base::log::debug(kLogTarget, "mistral_transcription_segment",
                           {{"corvane.transcript.char_count", scalar_count(e.text)},
                            {"corvane.segment.start_s", e.start},
                            {"corvane.segment.end_s", e.end}});
          if (e.text.empty()) return {};
          const auto tokens = base::unicode_white_space_tokens(e.text).size();
          std::vector<StreamWord> words;
          if (tokens > 0) words = mistral_segment_words(e.text, e.start, (e.end - e.start) / static_cast<double>(tokens));
          return {final_result(std::move(e.text), std::move(words), e.start, e.end - e.start, true)};
        } else if constexpr (std::is_same_v<E, event::TranscriptionDone>) {
          base::log::debug(kLogTarget, "mistral_transcription_done");
        } else if constexpr (std::is_same_v<E, event::Error>) {
          const std::string code = std::to_string(e.error.code);
          report_provider_error("mistral", "provider_error", code, e.error.message);
          return {ErrorResponse{e.error.code, std::move(e.error.message), "mistral"}};
        } else {
          base::log::debug(kLogTarget, "mistral_unknown_event", {{"corvane.payload.size_bytes", text.size()}});
        }
        return {};
      },
      static_cast<MistralEvent::variant&>(*event));
}

}  // namespace tessarin_client::mistral
