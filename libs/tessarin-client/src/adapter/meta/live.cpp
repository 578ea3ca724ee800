#include "tessarin-client/adapter/meta/live.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "tessarin-client/adapter/meta/realtime_events.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/language_support.hpp"
#include "tessarin-client/provider_error.hpp"

namespace tessarin_client::meta {

using namespace tessarin_interface;

namespace {

constexpr std::string_view kLogTarget = "tessarin_client::adapter::meta::live";

}  // namespace

std::vector<std::string> meta_language_bias(const std::vector<Language>& languages) {
  std::vector<std::string> names;
  for (const auto& language : languages) {
    auto name = meta_language_name(language);
    if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(std::move(*name));
  }
  return names;
}

std::vector<TimedWord> meta_timed_words(std::string_view text, double start, double end) {
  const auto tokens = base::unicode_white_space_tokens(text);
  std::vector<TimedWord> words;
  if (tokens.empty()) return words;
  const double last_end = std::max(start, end);
  const double step = (last_end - start) / static_cast<double>(tokens.size());
  words.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const double word_start = start + static_cast<double>(i) * step;
    const double word_end = i + 1 == tokens.size() ? last_end : word_start + step;
    words.push_back(TimedWord{std::string(tokens[i]), word_start, word_end});
  }
  return words;
}

std::vector<StreamResponse> meta_transcript_results(std::string_view text, std::uint64_t start_ms,
                                                    std::uint64_t end_ms, std::optional<std::uint32_t> speaker,
                                                    bool is_final) {
  const auto timed = meta_timed_words(text, static_cast<double>(start_ms) / 1000.0, static_cast<double>(end_ms) / 1000.0);
  if (timed.empty()) return {};
  StreamAlternatives alternative{std::string(base::trim_unicode_white_space(text)), {}, 1.0, {}};
  const std::optional<std::int32_t> word_speaker =
      speaker ? std::optional(static_cast<std::int32_t>(std::min<std::uint32_t>(*speaker, INT32_MAX))) : std::nullopt;
  for (const auto& w : timed) {
    alternative.words.push_back(StreamWord{w.text, w.start, w.end, 1.0, word_speaker, w.text, std::nullopt});
  }
  TranscriptResponse result;
  result.start = timed.front().start;
  result.duration = timed.back().end - timed.front().start;
  result.is_final = is_final;
  result.speech_final = is_final;
  result.from_finalize = false;
  result.channel.alternatives.push_back(std::move(alternative));
  result.metadata = stream_metadata_default();
  result.channel_index = {0, 1};
  return {StreamResponse(std::move(result))};
}

std::string meta_turn_key(const nlohmann::json& turn_id) {
  if (turn_id.is_string()) return turn_id.get<std::string>();
  return turn_id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ws_client::Message meta_initial_message(const std::optional<std::string>& api_key, const ListenParams& params) {
  MetaConfig config;
  config.authorization = MetaAuthorization{"Bearer " + api_key.value_or("")};
  config.audioEncoding = params.sample_rate == 24000 ? "PCM_24KHZ" : "PCM_16KHZ";
  config.partialMode = "CUMULATIVE";
  config.emitAudioProgress = false;
  if (auto bias = meta_language_bias(params.languages); !bias.empty()) config.languageBias = std::move(bias);
  if (!params.keywords.empty()) config.keywords = params.keywords;
  return ws_client::Message::text(json::to_text(config));
}

Url MetaLiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams&, std::uint8_t) const {
  auto live = default_live_url(CloudProvider::meta, tagged_base);
  if (!live) live = default_ws_url(CloudProvider::meta);
  if (!live) throw std::logic_error("invalid_default_ws_url");
  if (!live->query.empty()) append_query_pairs(live->url, live->query);
  return std::move(live->url);
}

std::vector<StreamResponse> MetaLiveAdapter::parse_response(std::string_view text) const {
  auto read = read_meta_event_frame(text);
  if (!read) {
    base::log::debug(kLogTarget, "meta_untyped_frame", {{"corvane.payload.size_bytes", text.size()}});
    return {};
  }
  std::lock_guard lock(shared_->mutex);
  auto& state = shared_->state;
  auto current_open = [&]() -> MetaTurnInfo* {
    if (!state.current_turn) return nullptr;
    auto it = state.open_turns.find(*state.current_turn);
    return it == state.open_turns.end() ? nullptr : &it->second;
  };
  return std::visit(
      [&](auto& e) -> std::vector<StreamResponse> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::Transcript>) {
          const auto* turn = current_open();
          const std::uint64_t start = turn ? turn->start_ms : e.audioProcessedMs;
          return meta_transcript_results(e.transcript, start, e.audioProcessedMs, state.current_speaker, false);
        } else if constexpr (std::is_same_v<E, event::SpeechStart>) {
          auto key = meta_turn_key(e.turnId);
          if (!state.open_turns.contains(key) && state.open_turns.size() >= kMaxOpenTurns) {
            auto earliest = std::min_element(state.open_turns.begin(), state.open_turns.end(),
                                             [](const auto& a, const auto& b) { return a.second.started < b.second.started; });
            state.open_turns.erase(earliest);
          }
          state.open_turns[key] = MetaTurnInfo{e.audioProcessedMs, std::nullopt, std::nullopt, state.starts++};
          state.current_turn = std::move(key);
        } else if constexpr (std::is_same_v<E, event::SpeechEnd>) {
          if (auto it = state.open_turns.find(meta_turn_key(e.turnId)); it != state.open_turns.end()) {
            it->second.end_ms = e.audioProcessedMs;
          }
        } else if constexpr (std::is_same_v<E, event::SpeechComplete>) {
          std::uint64_t start = e.audioProcessedMs;
          std::uint64_t end = e.audioProcessedMs;
          std::optional<std::uint32_t> speaker = state.current_speaker;
          if (auto it = state.open_turns.find(meta_turn_key(e.turnId)); it != state.open_turns.end()) {
            start = it->second.start_ms;
            end = it->second.end_ms.value_or(e.audioProcessedMs);
            if (it->second.speaker) speaker = it->second.speaker;
            state.open_turns.erase(it);
          }
          return meta_transcript_results(e.transcript, start, end, speaker, true);
        } else if constexpr (std::is_same_v<E, event::Speaker>) {
          auto found = std::find(state.speaker_labels.begin(), state.speaker_labels.end(), e.label);
          const auto number = static_cast<std::uint32_t>(found - state.speaker_labels.begin());
          if (found == state.speaker_labels.end()) state.speaker_labels.push_back(e.label);
          state.current_speaker = number;
          if (auto* turn = current_open()) turn->speaker = number;
        } else if constexpr (std::is_same_v<E, event::Error>) {
          report_provider_error("meta", "provider_error", std::nullopt, e.message);
          return {ErrorResponse{std::nullopt, e.message, "meta"}};
        }
        return {};
      },
      static_cast<Event::variant&>(*read));
}

}  // namespace tessarin_client::meta
