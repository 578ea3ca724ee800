#include "tessarin-client/adapter/dashscope/live.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "tessarin-client/adapter/dashscope/realtime_events.hpp"
#include "tessarin-client/auth.hpp"
#include "tessarin-client/base64.hpp"
#include "tessarin-client/live_frames.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/text_words.hpp"

namespace tessarin_client::dashscope {
namespace {

using namespace tessarin_interface;
using Json = nlohmann::ordered_json;

constexpr std::string_view kLogTarget = "tessarin_client::adapter::dashscope::live";
constexpr std::string_view kProvider = "dashscope";
constexpr std::uint32_t kDefaultSampleRate = 16000;

UrlWithQuery default_base() {
  auto url = default_ws_url(CloudProvider::dashscope);
  if (!url) base::panic("invalid_default_ws_url");
  return std::move(*url);
}

}  // namespace

UrlWithQuery dashscope_base_ws_url(std::string_view api_base) {
  if (api_base.empty()) return default_base();
  if (auto cloud = cloud_listen_url(api_base)) return std::move(*cloud);
  auto parsed = parse_url(api_base);
  if (!parsed) return default_base();
  const auto hosts = provider_hosts();
  const auto& entry = hosts->of(CloudProvider::dashscope);
  std::string host = url_host(*parsed);
  if (host.empty()) host = entry.default_host;
  auto url = parse_url("wss://" + host + entry.socket_path);
  if (!url) base::panic("invalid_ws_url");
  set_ws_scheme(*url);
  return {std::move(*url), query_pairs(*parsed)};
}

Url DashScopeRealtimeLiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams& params,
                                               std::uint8_t) const {
  return dashscope_build_ws_url(tagged_base, params);
}

Url dashscope_build_ws_url(std::string_view api_base, const ListenParams& params) {
  auto base = dashscope_base_ws_url(api_base);
  QueryPairs pairs{{"model", is_default_model(params.model) ? std::string(kDefaultRealtimeModel) : *params.model}};
  pairs.insert(pairs.end(), base.query.begin(), base.query.end());
  append_query_pairs(base.url, pairs);
  return std::move(base.url);
}

std::optional<HeaderPair> dashscope_auth_header(const std::optional<std::string>& api_key) {
  if (!api_key) return std::nullopt;
  return default_auth_header(CloudProvider::dashscope, *api_key);
}

std::optional<ws_client::Message> dashscope_initial_message(const ListenParams& params) {
  Json transcription;
  if (!params.languages.empty()) transcription["language"] = language_iso639_1_code(params.languages.front().iso639);
  transcription["input_audio_format"] = "pcm";
  transcription["input_sample_rate"] = params.sample_rate == 0 ? kDefaultSampleRate : params.sample_rate;
  Json session;
  session["modalities"] = Json::array({"text"});
  session["transcription"] = std::move(transcription);
  session["turn_detection"] =
      Json{{"type", "server_vad"}, {"threshold", 0.5}, {"prefix_padding_ms", 300}, {"silence_duration_ms", 500}};
  std::string text = Json{{"type", "session.update"}, {"session", std::move(session)}}.dump();
  base::log::debug(kLogTarget, "dashscope_session_update_payload", {{"corvane.payload.size_bytes", text.size()}});
  return ws_client::Message::text(std::move(text));
}

ws_client::Message dashscope_audio_message(std::string_view pcm) {
  const std::string audio = base64_encode(pcm);
  std::string frame;
  frame.reserve(audio.size() + 48);
  frame.append(R"({"type":"input_audio_buffer.append","audio":")").append(audio).append("\"}");
  return ws_client::Message::text(std::move(frame));
}

ws_client::Message dashscope_finalize_message() { return *finalize_message(AdapterKind::dashscope); }

std::vector<StreamResponse> dashscope_transcript_response(const std::string& text, bool is_final, bool speech_final) {
  if (text.empty()) return {};
  std::vector<StreamWord> words;
  for (auto piece : unicode_words(text)) {
    StreamWord word;
    word.word = std::string(piece);
    word.punctuated_word = word.word;
    word.confidence = 1.0;
    words.push_back(std::move(word));
  }
  TranscriptResponse result;
  result.is_final = is_final;
  result.speech_final = speech_final;
  result.channel_index = {0, 1};
  result.metadata = stream_metadata_default();
  result.channel.alternatives.push_back(StreamAlternatives{text, std::move(words), 1.0, {}});
  return {std::move(result)};
}

namespace {

std::vector<StreamResponse> error_response(const DashScopeError& error) {
  report_provider_error(kProvider, error.type, std::nullopt, error.message);
  return {ErrorResponse{std::nullopt, error.type + ": " + error.message, std::string(kProvider)}};
}

}  // namespace

std::vector<StreamResponse> dashscope_parse_response(std::string_view text) {
  auto event = read_dashscope_event(text);
  if (!event) {
    base::log::warn(kLogTarget, "dashscope_json_parse_failed",
                    {{"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", text.size()}});
    return {};
  }
  namespace e = event;
  struct Map {
    std::size_t frame_size;
    std::vector<StreamResponse> note(std::string_view name) const {
      base::log::debug(kLogTarget, name);
      return {};
    }
    std::vector<StreamResponse> operator()(e::SessionCreated&) const { return note("dashscope_session_created"); }
    std::vector<StreamResponse> operator()(e::SessionUpdated&) const { return note("dashscope_session_updated"); }
    std::vector<StreamResponse> operator()(e::InputAudioBufferCommitted&) const {
      return note("dashscope_audio_buffer_committed");
    }
    std::vector<StreamResponse> operator()(e::InputAudioBufferCleared&) const {
      return note("dashscope_audio_buffer_cleared");
    }
    std::vector<StreamResponse> operator()(e::InputAudioBufferSpeechStarted&) const {
      return note("dashscope_speech_started");
    }
    std::vector<StreamResponse> operator()(e::InputAudioBufferSpeechStopped&) const {
      return note("dashscope_speech_stopped");
    }
    std::vector<StreamResponse> operator()(e::TranscriptionCompleted& c) const {
      base::log::debug(kLogTarget, "dashscope_transcription_completed",
                       {{"corvane.transcript.char_count", code_point_count(c.transcript)}});
      return dashscope_transcript_response(c.transcript, true, true);
    }
    std::vector<StreamResponse> operator()(e::TranscriptionText& t) const {
      base::log::debug(kLogTarget, "dashscope_transcription_text",
                       {{"corvane.transcript.char_count", code_point_count(t.text)}});
      return dashscope_transcript_response(t.text, false, false);
    }
    std::vector<StreamResponse> operator()(e::TranscriptionFailed& f) const { return error_response(f.error); }
    std::vector<StreamResponse> operator()(e::Error& f) const { return error_response(f.error); }
    std::vector<StreamResponse> operator()(e::Unknown&) const {
      base::log::debug(kLogTarget, "dashscope_unknown_event", {{"corvane.payload.size_bytes", frame_size}});
      return {};
    }
  };
  return std::visit(Map{text.size()}, static_cast<DashScopeEvent::variant&>(*event));
}

LiveConnectionParts dashscope_realtime_connection_parts(const ListenParams& params) {
  LiveConnectionParts parts;
  parts.adapter = std::make_shared<DashScopeRealtimeLiveAdapter>();
  parts.initial_message = dashscope_initial_message(params);
  parts.parse = dashscope_parse_response;
  parts.audio = [](const AudioChunk& chunk) { return dashscope_audio_message(*chunk); };
  parts.finalize = stateless_finalize_fn(AdapterKind::dashscope);
  return parts;
}

}  // namespace tessarin_client::dashscope
