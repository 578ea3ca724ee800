// Gladia's live messages as live results.
#include "base/log.hpp"
#include "tessarin-client/adapter/gladia.hpp"
#include "tessarin-client/adapter/gladia/live_messages.hpp"
#include "tessarin-client/provider_error.hpp"

namespace tessarin_client::gladia {
namespace {

using namespace tessarin_interface;

constexpr std::string_view kLogTarget = "tessarin_client::adapter::gladia::live";
constexpr std::string_view kProvider = "gladia";

std::vector<StreamResponse> transcript(TranscriptMessage& m) {
  auto& u = m.data.utterance;
  if (u.text.empty() && u.words.empty()) return {};
  StreamAlternatives alternative;
  alternative.transcript = std::move(u.text);
  alternative.confidence = 1.0;
  if (u.language) alternative.languages.push_back(*u.language);
  for (auto& w : u.words) {
    alternative.words.push_back(StreamWord{w.word, w.start, w.end, w.confidence, std::nullopt, w.word, u.language});
  }
  const std::int32_t channel = u.channel.value_or(0);
  TranscriptResponse r;
  r.start = u.start;
  r.duration = u.end - u.start;
  r.is_final = m.data.is_final;
  r.speech_final = m.data.is_final;
  r.from_finalize = false;
  r.channel.alternatives.push_back(std::move(alternative));
  r.metadata = stream_metadata_default();
  r.channel_index = {channel, gladia_session_channel_count(m.session_id, channel)};
  return {std::move(r)};
}

std::vector<StreamResponse> end_session(const message::EndSession& m) {
  auto channels = gladia_take_session_channels(m.id);
  if (!channels) base::log::warn(kLogTarget, "gladia_session_channels_not_found");
  const std::uint8_t n = channels.value_or(1);
  base::log::debug(kLogTarget, "gladia_session_ended", {{"corvane.audio.channel_count", std::uint64_t{n}}});
  return {TerminalResponse{m.id, "", 0.0, n}};
}

std::vector<StreamResponse> error(message::Error& m) {
  if (m.session_id) (void)gladia_take_session_channels(*m.session_id);
  report_provider_error(kProvider, "provider_error", std::nullopt, m.message);
  return {ErrorResponse{m.code, std::move(m.message), std::string(kProvider)}};
}

}  // namespace

std::vector<StreamResponse> gladia_parse_response(std::string_view text) {
  auto parsed = read_gladia_message(text);
  if (!parsed) {
    log_unreadable_frame(kLogTarget, "gladia_json_parse_failed", text.size());
    return {};
  }
  auto& variant = static_cast<GladiaMessage::variant&>(*parsed);
  if (auto* m = std::get_if<TranscriptMessage>(&variant)) return transcript(*m);
  if (auto* m = std::get_if<message::EndSession>(&variant)) return end_session(*m);
  if (auto* m = std::get_if<message::Error>(&variant)) return error(*m);
  if (std::holds_alternative<message::StartSession>(variant)) {
    base::log::debug(kLogTarget, "gladia_session_started");
  } else if (std::holds_alternative<message::Unknown>(variant)) {
    base::log::debug(kLogTarget, "gladia_unknown_message", {{"corvane.payload.size_bytes", text.size()}});
  }
  return {};  // speech and recording notices
}

}  // namespace tessarin_client::gladia
