#include "tessarin-client/adapter/xai_live.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::xai_live {

using namespace tessarin_interface;

Url XaiLiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams& params, std::uint8_t channels) const {
  channels_->store(channels == 0 ? 1 : channels, std::memory_order_relaxed);
  Url url;
  QueryPairs pairs;
  const std::string default_host = provider_hosts()->of(CloudProvider::xai).default_host;
  if (auto cloud = cloud_listen_url(tagged_base)) {
    url = std::move(cloud->url);
    pairs = std::move(cloud->query);
  } else {
    auto base = parse_url(tagged_base.empty() ? "https://" + default_host + "/v1" : std::string(tagged_base));
    if (!base) return Url();
    auto rebuilt = with_scheme_for_host(*base, default_host, "/v1/stt", /*websocket=*/true);
    if (!rebuilt) return Url();
    url = std::move(*rebuilt);
  }
  pairs.emplace_back("sample_rate", std::to_string(params.sample_rate));
  pairs.emplace_back("encoding", "pcm");
  pairs.emplace_back("interim_results", "true");
  if (!params.languages.empty()) {
    pairs.emplace_back("language", std::string(language_iso639_1_code(params.languages.front().iso639)));
  }
  for (const auto& keyword : params.keywords) pairs.emplace_back("keyterm", keyword);
  if (channels >= 2) {
    pairs.emplace_back("multichannel", "true");
    pairs.emplace_back("channels", std::to_string(channels));
  }
  if (params.num_speakers || params.min_speakers || params.max_speakers) pairs.emplace_back("diarize", "true");
  set_query_pairs(url, pairs);
  return url;
}

std::vector<StreamResponse> XaiLiveAdapter::parse_response(std::string_view text) const {
  auto event = json::from_text<XaiEvent>(text);
  if (!event) {
    log_unreadable_frame("tessarin_client::adapter::xai::live", "xai_json_parse_failed", text.size());
    return {};
  }
  auto results = [&](bool is_final, bool speech_final, bool from_finalize) {
    TranscriptResponse r;
    r.start = event->start.value_or(0);
    r.duration = event->duration.value_or(0);
    StreamAlternatives alternative{event->text, {}, 1.0, {}};
    for (auto& w : event->words) {
      alternative.words.push_back(StreamWord{w.text, w.start, w.end, 1.0, w.speaker, w.text, std::nullopt});
    }
    r.channel.alternatives.push_back(std::move(alternative));
    r.is_final = is_final;
    r.speech_final = speech_final;
    r.from_finalize = from_finalize;
    r.metadata = stream_metadata_default();
    const std::uint8_t count = channels_->load(std::memory_order_relaxed);
    r.channel_index = {event->channel_index.value_or(0), count < 2 ? 1 : static_cast<std::int32_t>(count)};
    return StreamResponse(std::move(r));
  };
  if (event->type == "transcript.partial") {
    return {results(event->is_final.value_or(false), event->speech_final.value_or(false), false)};
  }
  if (event->type == "transcript.done") {
    if (base::trim_unicode_white_space(event->text).empty()) {
      return {TerminalResponse{"", "", event->duration.value_or(0), 1}};
    }
    return {results(true, true, true)};
  }
  if (event->type == "error") {
    return {ErrorResponse{std::nullopt, event->message.value_or("xAI transcription error"), "xai"}};
  }
  return {};
}

}  // namespace tessarin_client::xai_live
