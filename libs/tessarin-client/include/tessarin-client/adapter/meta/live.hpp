#pragma once
// Meta's live transcription: the socket URL (default_live_url with the base's pairs written back),
// the configuration frame (the key travels inside it), and the parser that joins speech turns and
// speaker changes into timed, speaker-numbered words. Audio goes out as binary frames; the end is
// finalize_message(AdapterKind::meta). The configuration record, the language bias and the even
// spreading of a span over its words serve the file adapter too.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "tessarin-client/live_request.hpp"
#include "ws-client/message.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::meta {

inline constexpr std::string_view kMetaModel = "muse-voice-transcribe-1.0";
// Open turns kept at once; a turn started beyond them drops the earliest started.
inline constexpr std::size_t kMaxOpenTurns = 64;

struct MetaAuthorization {
  std::string accessToken;
};
constexpr auto json_schema(json::tag<MetaAuthorization>) {
  return json::record<MetaAuthorization>("MetaAuthorization",
                                         json::field("accessToken", &MetaAuthorization::accessToken));
}

// Written in this order; absent members (and the lists, left absent when empty) are left out.
struct MetaConfig {
  std::optional<MetaAuthorization> authorization;
  std::string audioEncoding;
  std::string model{kMetaModel};
  std::string mode = "DIARIZATION";
  std::optional<std::string> partialMode;
  std::optional<bool> emitAudioProgress;
  std::optional<std::vector<std::string>> languageBias;
  std::optional<std::vector<std::string>> keywords;
};
constexpr auto json_schema(json::tag<MetaConfig>) {
  using R = MetaConfig;
  return json::record<R>("MetaConfig", json::field("authorization", &R::authorization).skip_if_none(),
                         json::field("audioEncoding", &R::audioEncoding), json::field("model", &R::model),
                         json::field("mode", &R::mode), json::field("partialMode", &R::partialMode).skip_if_none(),
                         json::field("emitAudioProgress", &R::emitAudioProgress).skip_if_none(),
                         json::field("languageBias", &R::languageBias).skip_if_none(),
                         json::field("keywords", &R::keywords).skip_if_none());
}

// The English names of the requested languages that have one, each once, in request order.
std::vector<std::string> meta_language_bias(const std::vector<tessarin_interface::Language>& languages);

struct TimedWord {
  std::string text;
  double start = 0;
  double end = 0;
  bool operator==(const TimedWord&) const = default;
};
// The white-space tokens spread evenly over [start, max(start, end)], the last ending at its end.
std::vector<TimedWord> meta_timed_words(std::string_view text, double start, double end);

// One result of the timed words of `text` over [start_ms, end_ms]; none when the text has no word.
std::vector<tessarin_interface::StreamResponse> meta_transcript_results(std::string_view text, std::uint64_t start_ms,
                                                                        std::uint64_t end_ms,
                                                                        std::optional<std::uint32_t> speaker,
                                                                        bool is_final);

// A JSON string's own text, any other value's compact text: 7 and "7" are one turn.
std::string meta_turn_key(const nlohmann::json& turn_id);

// The live configuration: "Bearer <key>" (empty key without one), PCM_24KHZ only at 24000 Hz,
// partial results cumulative, no audio progress.
ws_client::Message meta_initial_message(const std::optional<std::string>& api_key,
                                        const tessarin_interface::ListenParams& params);

struct MetaTurnInfo {
  std::uint64_t start_ms = 0;
  std::optional<std::uint64_t> end_ms;
  std::optional<std::uint32_t> speaker;
  std::uint64_t started = 0;  // order of its start, for dropping the earliest
};

struct MetaLiveState {
  std::vector<std::string> speaker_labels;  // a label's position is its speaker number
  std::optional<std::string> current_turn;
  std::optional<std::uint32_t> current_speaker;
  std::map<std::string, MetaTurnInfo, std::less<>> open_turns;
  std::uint64_t starts = 0;
};

class MetaLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::meta; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;
  // Zero or one result; an unreadable frame is logged at debug level with its size only.
  std::vector<tessarin_interface::StreamResponse> parse_response(std::string_view text) const;

 private:
  struct Shared {
    std::mutex mutex;
    MetaLiveState state;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tessarin_client::meta
