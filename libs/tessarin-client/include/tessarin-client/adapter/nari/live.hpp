#pragma once
// Nari's live transcription: a session frame (language, model, keywords as the prompt, server VAD),
// base64 audio frames, and the reading of its item events. Interim transcripts pass at once; finals
// leave in the order their items were first seen, timed from the speech events, the usage report and
// the audio sent; the acknowledged end-of-input marker gives one closing result once nothing is
// pending. The state (64 pending items, 64 finished ids) is shared by the adapter's copies, so the
// dispatch makes a fresh adapter per connection. The end-of-input frame is
// finalize_message(AdapterKind::nari).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "ws-client/message.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::nari {

inline constexpr std::string_view kEndOfInputMarker = "corvane_end_of_input";
inline constexpr std::size_t kMaxPendingItems = 64;
inline constexpr std::size_t kRememberedFinishedItems = 64;
inline constexpr std::size_t kMaxItemIdBytes = 1024;

struct Usage {
  double input_audio_seconds = 0;
  bool operator==(const Usage&) const = default;
};
constexpr auto json_schema(json::tag<Usage>) {
  return json::record<Usage>("Usage", json::field("input_audio_seconds", &Usage::input_audio_seconds));
}

// The error body of an event (not the client error of the same name).
struct ProviderFailure {
  std::string code;
  std::string message;
  bool operator==(const ProviderFailure&) const = default;
};
constexpr auto json_schema(json::tag<ProviderFailure>) {
  return json::record<ProviderFailure>("ProviderFailure", json::field("code", &ProviderFailure::code),
                                       json::field("message", &ProviderFailure::message));
}

struct Event {
  std::string type;
  std::optional<std::string> item_id;
  std::optional<std::string> transcript;
  std::optional<std::string> language;
  std::optional<std::uint64_t> audio_start_ms;
  std::optional<std::uint64_t> audio_end_ms;
  std::optional<std::string> client_event_id;
  std::optional<Usage> usage;
  std::optional<ProviderFailure> error;
  bool operator==(const Event&) const = default;
};
constexpr auto json_schema(json::tag<Event>) {
  using R = Event;
  return json::record<R>("Event", json::field("type", &R::type), json::field("item_id", &R::item_id),
                         json::field("transcript", &R::transcript), json::field("language", &R::language),
                         json::field("audio_start_ms", &R::audio_start_ms),
                         json::field("audio_end_ms", &R::audio_end_ms),
                         json::field("client_event_id", &R::client_event_id), json::field("usage", &R::usage),
                         json::field("error", &R::error));
}

// One text frame; only white space may follow the object.
std::expected<Event, json::Error> read_nari_event(std::string_view text);

struct PendingUtterance {
  std::optional<double> speech_start;
  std::optional<double> speech_end;
  std::optional<Event> completed;
};

struct NariStreamState {
  std::deque<std::string> pending_order;
  std::deque<std::string> recently_finished;
  std::map<std::string, PendingUtterance, std::less<>> utterances;
  std::uint64_t samples_sent = 0;
  double last_final_end = 0;
  bool end_of_input_committed = false;
  bool end_of_input_emitted = false;
};

class NariLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::nari; }
  std::optional<std::uint32_t> required_sample_rate() const override { return 16000; }
  // Host and port of the base (the default host for an empty or unparsable one) on "/v1/realtime",
  // with intent=transcription alone.
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;

  // Counts the chunk's samples, then {"audio":<base64>,"type":"input_audio_buffer.append"}.
  ws_client::Message audio_message(const std::shared_ptr<const std::string>& chunk) const;
  std::vector<tessarin_interface::StreamResponse> parse_response(std::string_view text) const;

 private:
  struct Shared {
    std::mutex mutex;
    NariStreamState state;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// {"session":{"language":..,"model":..,"prompt":..,"turn_detection":{"type":"server_vad"}},"type":"session.configure"}
ws_client::Message nari_initial_message(const tessarin_interface::ListenParams& params);

// A result spanning start to end with one word holding the whole text (none for an empty text).
tessarin_interface::StreamResponse nari_transcript_response(std::string text, double start, double end, bool is_final,
                                                            std::optional<std::string> language);

}  // namespace tessarin_client::nari
