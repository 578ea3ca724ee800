#include "tessarin-client/adapter/fireworks/live.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "tessarin-client/auth.hpp"
#include "tessarin-client/live_frames.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::fireworks {
namespace {

using namespace tessarin_interface;

constexpr std::string_view kLogTarget = "tessarin_client::adapter::fireworks::live";
constexpr std::string_view kProvider = "fireworks";

UrlWithQuery default_base() {
  auto url = default_ws_url(CloudProvider::fireworks);
  if (!url) base::panic("invalid_default_ws_url");
  return std::move(*url);
}

StreamResponse transcript(std::string text, const std::vector<FireworksWord>& provider_words, double start_without,
                          double end_without) {
  TranscriptResponse result;
  auto words = fireworks_stream_words(provider_words);
  const bool final = std::all_of(provider_words.begin(), provider_words.end(),
                                 [](const FireworksWord& w) { return w.is_final; });
  result.is_final = result.speech_final = final;
  if (!words.empty()) {
    result.start = words.front().start;
    result.duration = words.back().end - words.front().start;
  } else {
    result.start = start_without;
    result.duration = end_without - start_without;
  }
  result.channel_index = {0, 1};
  result.metadata = stream_metadata_default();
  result.channel.alternatives.push_back(StreamAlternatives{std::move(text), std::move(words), 1.0, {}});
  return result;
}

}  // namespace

std::string fireworks_base_host(std::string_view api_base) {
  if (auto parsed = parse_url(api_base)) {
    if (auto host = url_host(*parsed); !host.empty()) return host;
  }
  return provider_hosts()->fireworks_api_host;
}

std::string fireworks_labelled_host(std::string_view label, std::string_view host) {
  if (host.size() > label.size() && host.starts_with(label) && host[label.size()] == '.') return std::string(host);
  return std::string(label) + "." + std::string(host);
}

UrlWithQuery fireworks_base_ws_url(std::string_view api_base) {
  if (api_base.empty()) return default_base();
  if (auto cloud = cloud_listen_url(api_base)) return std::move(*cloud);
  auto parsed = parse_url(api_base);
  if (!parsed) return default_base();
  const auto hosts = provider_hosts();
  const std::string host = fireworks_labelled_host(hosts->fireworks_streaming_label, fireworks_base_host(api_base));
  auto url = parse_url("wss://" + host + hosts->of(CloudProvider::fireworks).socket_path);
  if (!url) base::panic("invalid_ws_url");
  set_ws_scheme(*url);
  return {std::move(*url), query_pairs(*parsed)};
}

Url FireworksLiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams& params, std::uint8_t) const {
  return fireworks_build_ws_url(tagged_base, params);
}

Url fireworks_build_ws_url(std::string_view api_base, const ListenParams& params) {
  auto base = fireworks_base_ws_url(api_base);
  QueryPairs pairs = std::move(base.query);
  pairs.emplace_back("response_format", "verbose_json");
  pairs.emplace_back("timestamp_granularities", "word,segment");
  if (!params.languages.empty()) {
    pairs.emplace_back("language", std::string(language_iso639_1_code(params.languages.front().iso639)));
  }
  append_query_pairs(base.url, pairs);
  return std::move(base.url);
}

std::optional<HeaderPair> fireworks_auth_header(const std::optional<std::string>& api_key) {
  if (!api_key) return std::nullopt;
  return default_auth_header(CloudProvider::fireworks, *api_key);
}

ws_client::Message fireworks_finalize_message() { return *finalize_message(AdapterKind::fireworks); }

std::vector<StreamWord> fireworks_stream_words(const std::vector<FireworksWord>& words) {
  std::vector<StreamWord> out;
  out.reserve(words.size());
  for (const auto& w : words) {
    StreamWord word;
    word.word = w.word;
    word.punctuated_word = w.word;
    word.start = w.start.value_or(0);
    word.end = w.end.value_or(0);
    word.confidence = w.probability.value_or(1.0);
    word.language = w.language;
    out.push_back(std::move(word));
  }
  return out;
}

std::vector<StreamResponse> fireworks_parse_response(std::string_view text) {
  auto message = decode_fireworks_message(text);
  if (!message) {
    base::log::warn(kLogTarget, "fireworks_json_parse_failed",
                    {{"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", text.size()}});
    return {};
  }
  if (message->error) {
    report_provider_error(kProvider, "provider_error", std::nullopt, message->error->message);
    return {ErrorResponse{std::nullopt, std::move(message->error->message), std::string(kProvider)}};
  }
  if (message->checkpoint_id) return {};
  std::vector<StreamResponse> out;
  if (!message->segments.empty()) {
    for (auto& segment : message->segments) {
      const auto& words = segment.words.empty() ? message->words : segment.words;
      out.push_back(transcript(std::move(segment.text), words, segment.start.value_or(0), segment.end.value_or(0)));
    }
    return out;
  }
  if (message->text.empty()) return {};
  out.push_back(transcript(std::move(message->text), message->words, 0, 0));
  return out;
}

LiveConnectionParts fireworks_connection_parts() {
  LiveConnectionParts parts;
  parts.adapter = std::make_shared<FireworksLiveAdapter>();
  parts.parse = fireworks_parse_response;
  parts.audio = binary_audio_message;
  parts.finalize = stateless_finalize_fn(AdapterKind::fireworks);
  return parts;
}

}  // namespace tessarin_client::fireworks
