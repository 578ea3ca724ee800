#pragma once
// OpenAI's realtime transcription socket: the URL, the session update sent first, audio resampled
// to 24 kHz inside base64 JSON, the commit at the end of audio, and the reading of the service's
// events through the connection's ordering state into ordered, timed results. One adapter value
// serves one connection; a copy starts a fresh state that keeps only the input rate.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/adapter/openai/realtime_state.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-client/live_session.hpp"
#include "tessarin-interface/stream.hpp"
#include "ws-client/message.hpp"

namespace tessarin_client::openai {

inline constexpr std::uint32_t kRealtimeSampleRate = 24000;
inline constexpr std::string_view kDefaultRealtimeModel = "gpt-live-transcribe";

struct GuardedRealtimeState {
  std::mutex mutex;
  OpenAIRealtimeState state;
};

class OpenAILiveAdapter final : public LiveAdapter {
 public:
  OpenAILiveAdapter() = default;
  AdapterKind kind() const override { return AdapterKind::openai; }
  // An unusable base gives an empty URL, which the request builder refuses.
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;

  // A value with a fresh state keeping this one's input rate.
  OpenAILiveAdapter copy() const;
  const std::shared_ptr<GuardedRealtimeState>& shared_state() const { return state_; }

 private:
  std::shared_ptr<GuardedRealtimeState> state_ = std::make_shared<GuardedRealtimeState>();
};

// Error codes "invalid_api_base", "invalid_default_ws_url", "invalid_url".
std::expected<Url, UrlError> openai_build_ws_url(std::string_view api_base,
                                                 const tessarin_interface::ListenParams& params);
std::optional<HeaderPair> openai_auth_header(const std::optional<std::string>& api_key);

// The session update; records the parameters' sample rate as the input rate.
std::optional<ws_client::Message> openai_initial_message(const OpenAILiveAdapter& adapter,
                                                         const tessarin_interface::ListenParams& params);
ws_client::Message openai_audio_message(const OpenAILiveAdapter& adapter, std::string_view pcm);
ws_client::Message openai_finalize_message();

// Linear interpolation between neighbouring 16-bit little-endian samples; a rate of 0 or equal
// rates copy the bytes (an odd trailing byte included), otherwise a trailing odd byte is dropped.
std::string openai_resample_pcm16(std::string_view pcm, std::uint32_t from_rate, std::uint32_t to_rate);

// Never fails: a frame that does not decode gives nothing.
std::vector<tessarin_interface::StreamResponse> openai_parse_response(const OpenAILiveAdapter& adapter,
                                                                      std::string_view text);
// Nothing for blank text, else one result whose words are spread evenly over the span.
std::vector<tessarin_interface::StreamResponse> openai_transcript_response(const std::string& text, bool is_final,
                                                                           bool speech_final, std::uint64_t start_ms,
                                                                           std::uint64_t end_ms);
std::vector<tessarin_interface::StreamWord> openai_timed_words(std::string_view text, std::uint64_t start_ms,
                                                               std::uint64_t duration_ms);
std::optional<std::int32_t> openai_error_status(std::string_view text);
// The flushed items as final results, then the error that makes the listener reconnect.
std::vector<tessarin_interface::StreamResponse> openai_state_limit_error(LimitFlush flush);

// One connection's parts: a fresh adapter, its session update, audio, commit and parser.
LiveConnectionParts openai_connection_parts(const tessarin_interface::ListenParams& params);

}  // namespace tessarin_client::openai
