#include "tessarin-client/adapter/nari/live.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tessarin-client/base64.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::nari {

using namespace tessarin_interface;

namespace {

std::optional<std::int32_t> error_code_of(std::string_view code) {
  if (code == "INVALID_API_KEY") return 401;
  if (code == "INSUFFICIENT_CREDITS") return 402;
  if (code == "UPSTREAM_RATE_LIMITED" || code == "FREE_DAILY_LIMIT_EXCEEDED" || code == "CONCURRENCY_LIMIT_EXCEEDED") {
    return 429;
  }
  return std::nullopt;
}

bool acted_on(std::string_view type) {
  return type == "transcript.partial" || type == "transcript.completed" || type == "input_audio_buffer.committed" ||
         type == "input_audio_buffer.commit_empty" || type == "input_audio_buffer.speech_started" ||
         type == "input_audio_buffer.speech_stopped";
}

}  // namespace

std::expected<Event, json::Error> read_nari_event(std::string_view text) { return json::from_text<Event>(text); }

Url NariLiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams&, std::uint8_t) const {
  const std::string default_host = provider_hosts()->of(CloudProvider::nari).default_host;
  auto base = tagged_base.empty() ? std::nullopt : parse_url(tagged_base);
  if (!base) base = parse_url("https://" + default_host);
  auto url = with_scheme_for_host(*base, default_host, "/v1/realtime", /*websocket=*/true);
  if (!url) url = with_scheme_for_host(*parse_url("https://" + default_host), default_host, "/v1/realtime", true);
  set_query_pairs(*url, {{"intent", "transcription"}});
  return std::move(*url);
}

ws_client::Message nari_initial_message(const ListenParams& params) {
  nlohmann::json language = nullptr;
  if (params.languages.size() == 1) {
    const auto code = language_iso639_1_code(params.languages.front().iso639);
    language = code == "tl" ? "fil" : std::string(code);
  }
  const bool default_model = !params.model || *params.model == "auto" || *params.model == "cloud";
  std::string prompt;
  for (std::size_t i = 0; i < params.keywords.size(); ++i) {
    if (i > 0) prompt += ", ";
    prompt += params.keywords[i];
  }
  nlohmann::json frame = {
      {"session",
       {{"language", std::move(language)},
        {"model", default_model ? std::string("qwen3-asr-fast:free") : *params.model},
        {"prompt", std::move(prompt)},
        {"turn_detection", {{"type", "server_vad"}}}}},
      {"type", "session.configure"},
  };
  return ws_client::Message::text(frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

ws_client::Message NariLiveAdapter::audio_message(const std::shared_ptr<const std::string>& chunk) const {
  const std::size_t bytes = chunk ? chunk->size() : 0;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->state.samples_sent += bytes / 2;
  }
  return ws_client::Message::text(R"({"audio":")" + base64_encode(chunk ? *chunk : std::string()) +
                                  R"(","type":"input_audio_buffer.append"})");
}

StreamResponse nari_transcript_response(std::string text, double start, double end, bool is_final,
                                        std::optional<std::string> language) {
  TranscriptResponse result;
  result.start = start;
  result.duration = end - start;
  result.is_final = is_final;
  result.speech_final = is_final;
  result.from_finalize = false;
  StreamAlternatives alternative;
  alternative.confidence = 1.0;
  if (language) alternative.languages.push_back(*language);
  if (!text.empty()) alternative.words.push_back(StreamWord{text, start, end, 1.0, std::nullopt, text, language});
  alternative.transcript = std::move(text);
  result.channel.alternatives.push_back(std::move(alternative));
  result.metadata = stream_metadata_default();
  result.channel_index = {0, 1};
  return StreamResponse(std::move(result));
}

std::vector<StreamResponse> NariLiveAdapter::parse_response(std::string_view text) const {
  auto read = read_nari_event(text);
  if (!read) return {};
  Event& event = *read;
  if (event.type == "error") {
    if (!event.error) return {};
    return {ErrorResponse{error_code_of(event.error->code), event.error->code + ": " + event.error->message, "nari"}};
  }
  if (!acted_on(event.type)) return {};

  std::vector<StreamResponse> out;
  std::lock_guard lock(shared_->mutex);
  auto& state = shared_->state;
  const bool commit = event.type == "input_audio_buffer.committed" || event.type == "input_audio_buffer.commit_empty";
  if (commit && event.client_event_id == kEndOfInputMarker) state.end_of_input_committed = true;

  if (event.item_id) {
    const std::string& id = *event.item_id;
    const bool finished = std::find(state.recently_finished.begin(), state.recently_finished.end(), id) !=
                          state.recently_finished.end();
    if (finished) return {};
    auto entry = state.utterances.find(id);
    if (entry == state.utterances.end()) {
      if (state.utterances.size() >= kMaxPendingItems || id.size() > kMaxItemIdBytes) {
        return {ErrorResponse{std::nullopt, "Too many pending Nari utterances or invalid item ID", "nari"}};
      }
      state.pending_order.push_back(id);
      entry = state.utterances.emplace(id, PendingUtterance{}).first;
    }
    auto& item = entry->second;
    if (event.type == "transcript.partial") {
      const double start = item.speech_start.value_or(state.last_final_end);
      double end = item.speech_end.value_or(static_cast<double>(state.samples_sent) / 16000.0);
      if (end < start) end = start;
      out.push_back(nari_transcript_response(event.transcript.value_or(""), start, end, false, event.language));
    } else if (event.type == "transcript.completed") {
      item.completed = std::move(event);
    } else if (event.type == "input_audio_buffer.speech_started") {
      item.speech_start = event.audio_start_ms ? std::optional(static_cast<double>(*event.audio_start_ms) / 1000.0)
                                               : std::nullopt;
    } else if (event.type == "input_audio_buffer.speech_stopped") {
      item.speech_end = event.audio_end_ms ? std::optional(static_cast<double>(*event.audio_end_ms) / 1000.0)
                                           : std::nullopt;
    }
  }

  while (!state.pending_order.empty()) {
    auto entry = state.utterances.find(state.pending_order.front());
    if (entry == state.utterances.end() || !entry->second.completed) break;
    PendingUtterance item = std::move(entry->second);
    std::string id = std::move(state.pending_order.front());
    state.pending_order.pop_front();
    state.utterances.erase(entry);
    const Event& completed = *item.completed;
    const double start = item.speech_start.value_or(state.last_final_end);
    const double duration =
        completed.usage && completed.usage->input_audio_seconds >= 0 ? completed.usage->input_audio_seconds : 0.0;
    double end = item.speech_end.value_or(start + duration);
    if (end < start) end = start;
    state.last_final_end = std::max(state.last_final_end, end);
    out.push_back(nari_transcript_response(completed.transcript.value_or(""), start, end, true, completed.language));
    state.recently_finished.push_back(std::move(id));
    if (state.recently_finished.size() > kRememberedFinishedItems) state.recently_finished.pop_front();
  }

  if (state.end_of_input_committed && state.utterances.empty() && !state.end_of_input_emitted) {
    state.end_of_input_emitted = true;
    auto closing = nari_transcript_response("", state.last_final_end, state.last_final_end, true, std::nullopt);
    std::get<TranscriptResponse>(closing).from_finalize = true;
    out.push_back(std::move(closing));
  }
  return out;
}

}  // namespace tessarin_client::nari
