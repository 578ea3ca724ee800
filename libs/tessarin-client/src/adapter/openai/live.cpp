#include "tessarin-client/adapter/openai/live.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "tessarin-client/adapter/openai/realtime_events.hpp"
#include "tessarin-client/auth.hpp"
#include "tessarin-client/base64.hpp"
#include "tessarin-client/live_frames.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/text_words.hpp"

namespace tessarin_client::openai {
namespace {

using namespace tessarin_interface;
using Json = nlohmann::ordered_json;

constexpr std::string_view kLogTarget = "tessarin_client::adapter::openai::live";
constexpr std::string_view kProvider = "openai";

Json session_config(const ListenParams& params) {
  const std::string model = is_default_model(params.model) ? std::string(kDefaultRealtimeModel) : *params.model;
  std::vector<std::string> codes;
  for (const auto& language : params.languages) codes.emplace_back(language_iso639_1_code(language.iso639));
  const bool live_model = model == "gpt-live-transcribe";
  const bool multi_language = live_model || model == "gpt-transcribe";

  Json transcription;
  transcription["model"] = model;
  if (!multi_language && !codes.empty()) transcription["language"] = codes.front();
  if (multi_language && !codes.empty()) transcription["languages"] = codes;
  if (multi_language && !params.keywords.empty()) transcription["keywords"] = params.keywords;

  Json input;
  input["format"] = Json{{"type", "audio/pcm"}, {"rate", kRealtimeSampleRate}};
  input["transcription"] = std::move(transcription);
  if (!live_model) {
    input["turn_detection"] =
        Json{{"type", "server_vad"}, {"threshold", 0.4}, {"prefix_padding_ms", 300}, {"silence_duration_ms", 350}};
  }
  Json session;
  session["type"] = "transcription";
  session["audio"] = Json{{"input", std::move(input)}};
  if (!multi_language) session["include"] = Json::array({"item.input_audio_transcription.logprobs"});
  return session;
}

}  // namespace

Url OpenAILiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams& params, std::uint8_t) const {
  auto url = openai_build_ws_url(tagged_base, params);
  return url ? std::move(*url) : Url();
}

OpenAILiveAdapter OpenAILiveAdapter::copy() const {
  OpenAILiveAdapter fresh;
  std::lock_guard lock(state_->mutex);
  fresh.state_->state.input_rate = state_->state.input_rate;
  return fresh;
}

std::expected<Url, UrlError> openai_build_ws_url(std::string_view api_base, const ListenParams&) {
  const auto hosts = provider_hosts();
  const auto& entry = hosts->of(CloudProvider::openai);
  QueryPairs pairs;
  Url url;
  if (api_base.empty()) {
    auto start = default_ws_url(CloudProvider::openai);
    if (!start) return std::unexpected(UrlError{"invalid_default_ws_url"});
    url = std::move(start->url);
    pairs.emplace_back("intent", "transcription");
  } else if (auto cloud = cloud_listen_url(api_base)) {
    url = std::move(cloud->url);
    pairs = std::move(cloud->query);
  } else {
    auto parsed = parse_url(api_base);
    if (!parsed) return std::unexpected(UrlError{"invalid_api_base"});
    pairs = query_pairs(*parsed);
    const bool has_intent = std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "intent"; });
    if (!has_intent) pairs.emplace_back("intent", "transcription");
    auto rebuilt = with_scheme_for_host(*parsed, entry.default_host, entry.socket_path, true);
    if (!rebuilt) return std::unexpected(rebuilt.error());
    url = std::move(*rebuilt);
  }
  if (!pairs.empty()) append_query_pairs(url, pairs);
  return url;
}

std::optional<HeaderPair> openai_auth_header(const std::optional<std::string>& api_key) {
  if (!api_key) return std::nullopt;
  return default_auth_header(CloudProvider::openai, *api_key);
}

std::optional<ws_client::Message> openai_initial_message(const OpenAILiveAdapter& adapter, const ListenParams& params) {
  {
    std::lock_guard lock(adapter.shared_state()->mutex);
    adapter.shared_state()->state.input_rate = params.sample_rate;
  }
  std::string text;
  try {
    text = Json{{"type", "session.update"}, {"session", session_config(params)}}.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8
  }
  base::log::debug(kLogTarget, "openai_session_update_payload", {{"corvane.payload.size_bytes", text.size()}});
  return ws_client::Message::text(std::move(text));
}

ws_client::Message openai_audio_message(const OpenAILiveAdapter& adapter, std::string_view pcm) {
  std::uint32_t rate = 0;
  {
    std::lock_guard lock(adapter.shared_state()->mutex);
    rate = adapter.shared_state()->state.input_rate;
  }
  const std::string audio = base64_encode(openai_resample_pcm16(pcm, rate, kRealtimeSampleRate));
  std::string frame;
  frame.reserve(audio.size() + 48);
  frame.append(R"({"type":"input_audio_buffer.append","audio":")").append(audio).append("\"}");
  return ws_client::Message::text(std::move(frame));
}

ws_client::Message openai_finalize_message() { return *finalize_message(AdapterKind::openai); }

std::string openai_resample_pcm16(std::string_view pcm, std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == 0 || from_rate == to_rate) return std::string(pcm);
  const std::uint64_t n = pcm.size() / 2;
  if (n == 0) return {};
  const std::uint64_t f = from_rate;
  const std::uint64_t t = to_rate;
  const std::uint64_t m = (t * n + f / 2) / f;
  auto sample = [&](std::uint64_t i) -> std::int64_t {
    const auto lo = static_cast<std::uint8_t>(pcm[2 * i]);
    const auto hi = static_cast<std::uint8_t>(pcm[2 * i + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  };
  std::string out(m * 2, '\0');
  for (std::uint64_t j = 0; j < m; ++j) {
    const std::uint64_t p = j * f;
    const std::uint64_t i0 = std::min(p / t, n - 1);
    const std::uint64_t i1 = std::min(i0 + 1, n - 1);
    const auto r = static_cast<std::int64_t>(p % t);
    const auto tt = static_cast<std::int64_t>(t);
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>((sample(i0) * (tt - r) + sample(i1) * r) / tt));
    out[2 * j] = static_cast<char>(value & 0xFF);
    out[2 * j + 1] = static_cast<char>(value >> 8);
  }
  return out;
}

std::vector<StreamWord> openai_timed_words(std::string_view text, std::uint64_t start_ms, std::uint64_t duration_ms) {
  const auto pieces = unicode_words(text);
  const std::uint64_t n = pieces.size();
  std::vector<StreamWord> words;
  words.reserve(pieces.size());
  for (std::uint64_t i = 0; i < n; ++i) {
    StreamWord word;
    word.word = std::string(pieces[i]);
    word.punctuated_word = word.word;
    word.start = static_cast<double>(start_ms + i * duration_ms / n) / 1000.0;
    word.end = static_cast<double>(start_ms + (i + 1) * duration_ms / n) / 1000.0;
    word.confidence = 1.0;
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<StreamResponse> openai_transcript_response(const std::string& text, bool is_final, bool speech_final,
                                                       std::uint64_t start_ms, std::uint64_t end_ms) {
  if (is_blank(text)) return {};
  const std::uint64_t n = unicode_word_count(text);
  const std::uint64_t duration_ms = std::max<std::uint64_t>(end_ms >= start_ms ? end_ms - start_ms : 0, n);
  TranscriptResponse result;
  result.start = static_cast<double>(start_ms) / 1000.0;
  result.duration = static_cast<double>(duration_ms) / 1000.0;
  result.is_final = is_final;
  result.speech_final = speech_final;
  result.channel_index = {0, 1};
  result.metadata = stream_metadata_default();
  result.channel.alternatives.push_back(StreamAlternatives{text, openai_timed_words(text, start_ms, duration_ms), 1.0, {}});
  return {std::move(result)};
}

std::optional<std::int32_t> openai_error_status(std::string_view text) {
  struct Row {
    std::string_view text;
    std::int32_t status;
  };
  static constexpr Row kRows[] = {
      {"invalid_request_error", 400}, {"invalid_value", 400},       {"unknown_parameter", 400},
      {"missing_required_parameter", 400}, {"authentication_error", 401}, {"invalid_api_key", 401},
      {"insufficient_quota", 402},    {"billing_hard_limit_reached", 402}, {"permission_error", 403},
      {"permission_denied", 403},     {"model_not_found", 404},     {"rate_limit_error", 429},
      {"rate_limit_exceeded", 429},   {"server_error", 500},
  };
  for (const auto& row : kRows) {
    if (row.text == text) return row.status;
  }
  return std::nullopt;
}

std::vector<StreamResponse> openai_state_limit_error(LimitFlush flush) {
  base::log::warn(kLogTarget, "openai_live_state_limit_exceeded", {{"reason", flush.reason}});
  std::vector<StreamResponse> out;
  for (auto& item : flush.items) {
    for (auto& r : openai_transcript_response(item.text, true, true, item.start_ms, item.end_ms)) out.push_back(std::move(r));
  }
  out.push_back(ErrorResponse{std::nullopt,
                              "OpenAI realtime state limit exceeded: " + flush.reason +
                                  "; reconnecting to preserve transcript order",
                              std::string(kProvider)});
  return out;
}

namespace {

std::vector<StreamResponse> finals(std::vector<ReadyItem> items) {
  std::vector<StreamResponse> out;
  for (auto& item : items) {
    for (auto& r : openai_transcript_response(item.text, true, true, item.start_ms, item.end_ms)) out.push_back(std::move(r));
  }
  return out;
}

// Runs one piece of state work under the lock; a refused one flushes the state there.
template <class Work>
auto with_state(const OpenAILiveAdapter& adapter, Work work)
    -> std::expected<typename decltype(work(std::declval<OpenAIRealtimeState&>()))::value_type, LimitFlush> {
  std::lock_guard lock(adapter.shared_state()->mutex);
  auto& state = adapter.shared_state()->state;
  auto done = work(state);
  if (!done) return std::unexpected(state.flush_for_limit(std::move(done.error())));
  if constexpr (std::is_void_v<typename decltype(done)::value_type>) {
    return {};
  } else {
    return std::move(*done);
  }
}

struct Dispatch {
  const OpenAILiveAdapter& adapter;
  std::size_t frame_size;

  template <class T>
  std::vector<StreamResponse> or_limit(std::expected<T, LimitFlush> done) const {
    if (!done) return openai_state_limit_error(std::move(done.error()));
    if constexpr (std::is_same_v<T, std::vector<ReadyItem>>) {
      return finals(std::move(*done));
    } else {
      return {};
    }
  }

  std::vector<StreamResponse> operator()(server_event::SessionCreated&) const {
    base::log::debug(kLogTarget, "openai_session_created");
    return {};
  }
  std::vector<StreamResponse> operator()(server_event::SessionUpdated&) const {
    base::log::debug(kLogTarget, "openai_session_updated");
    return {};
  }
  std::vector<StreamResponse> operator()(server_event::InputAudioBufferCommitted& e) const {
    base::log::debug(kLogTarget, "openai_audio_buffer_committed");
    return or_limit(with_state(adapter, [&](OpenAIRealtimeState& s) { return s.register_item(e.item_id); }));
  }
  std::vector<StreamResponse> operator()(server_event::InputAudioBufferCleared&) const {
    base::log::debug(kLogTarget, "openai_audio_buffer_cleared");
    return {};
  }
  std::vector<StreamResponse> operator()(server_event::InputAudioBufferSpeechStarted& e) const {
    base::log::debug(kLogTarget, "openai_speech_started", {{"corvane.stt.audio_start_ms", e.audio_start_ms}});
    return or_limit(
        with_state(adapter, [&](OpenAIRealtimeState& s) { return s.speech_started(e.item_id, e.audio_start_ms); }));
  }
  std::vector<StreamResponse> operator()(server_event::InputAudioBufferSpeechStopped& e) const {
    base::log::debug(kLogTarget, "openai_speech_stopped", {{"corvane.stt.audio_end_ms", e.audio_end_ms}});
    return or_limit(
        with_state(adapter, [&](OpenAIRealtimeState& s) { return s.speech_stopped(e.item_id, e.audio_end_ms); }));
  }
  std::vector<StreamResponse> operator()(server_event::InputAudioBufferTimeoutTriggered& e) const {
    base::log::debug(kLogTarget, "openai_audio_buffer_timeout_triggered",
                     {{"corvane.stt.audio_start_ms", e.audio_start_ms}, {"corvane.stt.audio_end_ms", e.audio_end_ms}});
    return or_limit(with_state(adapter, [&](OpenAIRealtimeState& s) {
      return s.timeout_triggered(e.item_id, e.audio_start_ms, e.audio_end_ms);
    }));
  }
  std::vector<StreamResponse> operator()(server_event::TranscriptionDelta& e) const {
    base::log::debug(kLogTarget, "openai_transcription_delta",
                     {{"corvane.stt.content_index", std::uint64_t{e.content_index.value_or(0)}},
                      {"corvane.transcript.char_count", code_point_count(e.delta)}});
    auto done = with_state(adapter, [&](OpenAIRealtimeState& s) { return s.delta(e.item_id, e.delta); });
    if (!done) return openai_state_limit_error(std::move(done.error()));
    return openai_transcript_response(done->text, false, false, done->start_ms, done->end_ms);
  }
  std::vector<StreamResponse> operator()(server_event::TranscriptionCompleted& e) const {
    base::log::debug(kLogTarget, "openai_transcription_completed",
                     {{"corvane.stt.content_index", std::uint64_t{e.content_index}},
                      {"corvane.transcript.char_count", code_point_count(e.transcript)}});
    return or_limit(with_state(
        adapter, [&](OpenAIRealtimeState& s) { return s.completed(e.item_id, std::move(e.transcript)); }));
  }
  std::vector<StreamResponse> operator()(server_event::TranscriptionSegment&) const { return {}; }
  std::vector<StreamResponse> operator()(server_event::TranscriptionFailed& e) const {
    std::vector<ReadyItem> released;
    {
      std::lock_guard lock(adapter.shared_state()->mutex);
      released = adapter.shared_state()->state.failed(e.item_id);
    }
    report_provider_error(kProvider, e.error.type.value_or("unknown_error"), std::nullopt,
                          e.error.message.value_or("unknown error"));
    return finals(std::move(released));
  }
  std::vector<StreamResponse> operator()(server_event::Error& e) const {
    const std::string type = e.error.type.value_or("unknown_error");
    const std::string message = e.error.message.value_or("unknown error");
    std::optional<std::int32_t> status;
    if (e.error.code) status = openai_error_status(*e.error.code);
    if (!status) status = openai_error_status(type);
    report_provider_error(kProvider, type, e.error.code.value_or("unknown_code"), message);
    return {ErrorResponse{status, type + ": " + message, std::string(kProvider)}};
  }
  std::vector<StreamResponse> operator()(server_event::Unknown&) const {
    base::log::debug(kLogTarget, "openai_unknown_event", {{"corvane.payload.size_bytes", frame_size}});
    return {};
  }
};

}  // namespace

std::vector<StreamResponse> openai_parse_response(const OpenAILiveAdapter& adapter, std::string_view text) {
  auto event = read_server_event(text);
  if (!event) {
    base::log::warn(kLogTarget, "openai_json_parse_failed",
                    {{"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", text.size()}});
    return {};
  }
  return std::visit(Dispatch{adapter, text.size()}, static_cast<ServerEvent::variant&>(*event));
}

LiveConnectionParts openai_connection_parts(const ListenParams& params) {
  auto adapter = std::make_shared<OpenAILiveAdapter>();
  LiveConnectionParts parts;
  parts.adapter = adapter;
  parts.initial_message = openai_initial_message(*adapter, params);
  parts.parse = [adapter](std::string_view text) { return openai_parse_response(*adapter, text); };
  parts.audio = [adapter](const AudioChunk& chunk) { return openai_audio_message(*adapter, *chunk); };
  parts.finalize = stateless_finalize_fn(AdapterKind::openai);
  return parts;
}

}  // namespace tessarin_client::openai
