#pragma once
// Gemini's live transcription over the BidiGenerateContent socket: the setup frame (text output,
// input transcription with the languages and keywords as hints), base64 audio frames, and the
// reading of the input transcriptions (final, else interim) and error objects. Stateless.
// The end-of-audio frame is finalize_message(AdapterKind::google_generative_ai).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ws-client/message.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::google_generative_ai {

inline constexpr std::string_view kDefaultLiveModel = "gemini-3.5-transcribe-live";

class GeminiLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::google_generative_ai; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;
  // Always a URL: a direct base gets the non-empty key as "key", a proxy base its own pairs.
  async::Task<std::optional<Url>> build_ws_url_with_api_key(std::string tagged_base,
                                                            tessarin_interface::ListenParams params,
                                                            std::uint8_t channels,
                                                            std::optional<std::string> api_key) const override;
};

// Only ids holding "transcribe-live" are live models (one leading "models/" dropped); the rest,
// "auto", "cloud" and none give the default.
std::string google_generative_ai_live_model(const std::optional<std::string>& model);

// The setup frame: compact JSON, keys sorted.
ws_client::Message google_generative_ai_initial_message(const tessarin_interface::ListenParams& params);
// {"realtimeInput":{"audio":{"data":<base64>,"mimeType":"audio/pcm;rate=16000"}}} for one AudioChunk.
ws_client::Message google_generative_ai_audio_message(const std::shared_ptr<const std::string>& chunk);

// Zero or one result per frame; a frame that is not JSON logs a warning with its size only.
std::vector<tessarin_interface::StreamResponse> google_generative_ai_parse_response(std::string_view text);

// A transcription object as a result: none when absent, not an object, or its trimmed text is empty.
std::optional<tessarin_interface::StreamResponse> google_generative_ai_transcription_response(
    const nlohmann::json* transcription, bool is_final);
// One word per white-space token, each spanning the whole segment.
std::vector<tessarin_interface::StreamWord> google_generative_ai_live_words(std::string_view trimmed_text,
                                                                          double start, double end,
                                                                          std::optional<std::int32_t> speaker);

}  // namespace tessarin_client::google_generative_ai
