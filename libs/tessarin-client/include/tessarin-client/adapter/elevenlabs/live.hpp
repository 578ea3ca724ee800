#pragma once
// ElevenLabs' realtime speech-to-text client: the socket URL (model, PCM rate, timestamps, voice
// activity commits and the first language in its query), the `xi-api-key` header, base64 audio chunk
// frames, the commit frame, and the mapping of its messages to live results. One connection carries
// one channel; two channels run as two connections whose results the live client relabels.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/adapter/elevenlabs/realtime_messages.hpp"
#include "tessarin-client/auth.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "tessarin-interface/stream.hpp"
#include "ws-client/message.hpp"

namespace tessarin_client::elevenlabs {

// The realtime model for a requested one: none, the house cloud's placeholders and the file model
// "scribe_v2" become "scribe_v2_realtime"; any other id is sent as given.
std::string elevenlabs_realtime_model(const std::optional<std::string>& model);

// A house-cloud or local base gets its listen URL; any other base is rebuilt as wss on its own host
// and port with the realtime path; an empty or unparsable base gives ElevenLabs' default. The
// base's query pairs come first, then model_id, audio_format, include_timestamps, commit_strategy
// and language_code (the first language only, when there is one).
Url elevenlabs_build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params);
std::optional<HeaderPair> elevenlabs_auth_header(const std::optional<std::string>& api_key);

// {"message_type":"input_audio_chunk","audio_base_64":"<the bytes in base64>"}
std::string elevenlabs_encode_audio_chunk(std::string_view chunk);
// {"message_type":"commit"}
std::string elevenlabs_finalize_message();

// Only the entries of type "word", each a word of confidence 1.0 without speaker or language.
std::vector<tessarin_interface::StreamWord> elevenlabs_words_to_stream_words(const std::vector<ElevenLabsWord>& words);
// One frame: no result, or one transcript or error result. Never fails.
std::vector<tessarin_interface::StreamResponse> elevenlabs_parse_response(std::string_view text);

class ElevenLabsLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::elevenlabs; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t) const override {
    return elevenlabs_build_ws_url(tagged_base, params);
  }
  std::optional<HeaderPair> auth_header(const std::optional<std::string>& api_key) const override {
    return elevenlabs_auth_header(api_key);
  }
};

// The audio message of a connection: one chunk frame per chunk.
ws_client::Message elevenlabs_audio_message(const std::shared_ptr<const std::string>& chunk);

}  // namespace tessarin_client::elevenlabs
