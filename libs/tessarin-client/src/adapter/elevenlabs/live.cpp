#include "tessarin-client/adapter/elevenlabs/live.hpp"

#include "base/log.hpp"
#include "tessarin-client/base64.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/live_frames.hpp"
#include "tessarin-client/provider_error.hpp"

namespace tessarin_client::elevenlabs {
namespace {

using namespace tessarin_interface;

constexpr std::string_view kLogTarget = "tessarin_client::adapter::elevenlabs::live";
constexpr std::string_view kProvider = "elevenlabs";

StreamResponse transcript_response(std::string text, std::vector<StreamWord> words, bool is_final,
                                   bool speech_final) {
  TranscriptResponse r;
  if (!words.empty()) {
    r.start = words.front().start;
    r.duration = words.back().end - words.front().start;
  }
  r.is_final = is_final;
  r.speech_final = speech_final;
  r.from_finalize = false;  // a commit's answer looks like any voice-activity commit
  r.channel.alternatives.push_back(StreamAlternatives{std::move(text), std::move(words), 1.0, {}});
  r.metadata = stream_metadata_default();
  r.channel_index = {0, 1};
  return r;
}

}  // namespace

std::string elevenlabs_realtime_model(const std::optional<std::string>& model) {
  if (!model || *model == "auto" || *model == "cloud" || *model == "scribe_v2") return "scribe_v2_realtime";
  return *model;
}

Url elevenlabs_build_ws_url(std::string_view tagged_base, const ListenParams& params) {
  auto live = default_live_url(CloudProvider::elevenlabs, tagged_base);
  if (!live) live = default_ws_url(CloudProvider::elevenlabs);
  QueryPairs pairs = std::move(live->query);
  pairs.emplace_back("model_id", elevenlabs_realtime_model(params.model));
  pairs.emplace_back("audio_format", "pcm_" + std::to_string(params.sample_rate));
  pairs.emplace_back("include_timestamps", "true");
  pairs.emplace_back("commit_strategy", "vad");
  if (!params.languages.empty()) {
    pairs.emplace_back("language_code", std::string(language_iso639_1_code(params.languages.front().iso639)));
  }
  set_query_pairs(live->url, pairs);
  return std::move(live->url);
}

std::optional<HeaderPair> elevenlabs_auth_header(const std::optional<std::string>& api_key) {
  return live_auth_header(AdapterKind::elevenlabs, api_key);
}

std::string elevenlabs_encode_audio_chunk(std::string_view chunk) {
  return R"({"message_type":"input_audio_chunk","audio_base_64":")" + base64_encode(chunk) + R"("})";
}

std::string elevenlabs_finalize_message() { return finalize_message(AdapterKind::elevenlabs)->payload; }

ws_client::Message elevenlabs_audio_message(const std::shared_ptr<const std::string>& chunk) {
  return ws_client::Message::text(elevenlabs_encode_audio_chunk(*chunk));
}

std::vector<StreamWord> elevenlabs_words_to_stream_words(const std::vector<ElevenLabsWord>& words) {
  std::vector<StreamWord> out;
  for (const auto& w : words) {
    if (w.type != "word") continue;
    out.push_back(StreamWord{w.text, w.start, w.end, 1.0, std::nullopt, w.text, std::nullopt});
  }
  return out;
}

std::vector<StreamResponse> elevenlabs_parse_response(std::string_view text) {
  auto message = read_elevenlabs_message(text);
  if (!message) {
    log_unreadable_frame(kLogTarget, "elevenlabs_json_parse_failed", text.size());
    return {};
  }
  struct Visitor {
    std::string_view frame;
    std::vector<StreamResponse> operator()(message::SessionStarted&) const {
      base::log::debug(kLogTarget, "elevenlabs_session_started");
      return {};
    }
    std::vector<StreamResponse> operator()(message::PartialTranscript& m) const {
      if (m.text.empty()) return {};
      return {transcript_response(std::move(m.text), {}, false, false)};
    }
    std::vector<StreamResponse> operator()(message::CommittedTranscript& m) const {
      if (m.text.empty()) return {};
      return {transcript_response(std::move(m.text), {}, true, true)};
    }
    std::vector<StreamResponse> operator()(message::CommittedTranscriptWithTimestamps& m) const {
      if (m.text.empty() && m.words.empty()) return {};
      return {transcript_response(std::move(m.text), elevenlabs_words_to_stream_words(m.words), true, true)};
    }
    std::vector<StreamResponse> operator()(message::Error& m) const {
      report_provider_error(kProvider, m.type, std::nullopt, m.message);
      return {ErrorResponse{std::nullopt, m.type + ": " + m.message, std::string(kProvider)}};
    }
    std::vector<StreamResponse> operator()(message::Unknown&) const {
      base::log::debug(kLogTarget, "elevenlabs_unknown_message", {{"corvane.payload.size_bytes", frame.size()}});
      return {};
    }
  };
  return std::visit(Visitor{text}, static_cast<ElevenLabsMessage::variant&>(*message));
}

}  // namespace tessarin_client::elevenlabs
