#pragma once
// AssemblyAI's streaming socket (protocol v3): the URL carrying every setting in its query, and
// the reading of its messages, each turn mapped on its own into one result. Audio is binary PCM,
// the end of audio {"type":"Terminate"}; nothing is sent after connecting.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/adapter/assemblyai/streaming_messages.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-client/live_session.hpp"
#include "tessarin-interface/stream.hpp"
#include "ws-client/message.hpp"

namespace tessarin_client::assemblyai {

inline constexpr std::string_view kStreamingModel = "universal-3-5-pro";

class AssemblyAILiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::assemblyai; }
  // An unusable base gives an empty URL, which the request builder refuses.
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;
};

// Error codes "invalid_api_base", "invalid_default_ws_url", "invalid_eu_ws_url". A base on
// AssemblyAI's own domain naming its EU region (".eu." or a "-eu" end) goes to the EU socket; a
// gateway's base is kept whatever its name holds.
std::expected<Url, UrlError> assemblyai_build_ws_url(std::string_view api_base,
                                                     const tessarin_interface::ListenParams& params);
std::optional<HeaderPair> assemblyai_auth_header(const std::optional<std::string>& api_key);
ws_client::Message assemblyai_finalize_message();

// The final words of a turn, with the turn's speaker and language on each.
std::vector<tessarin_interface::StreamWord> assemblyai_turn_words(const std::vector<AssemblyAIWord>& words,
                                                                  std::optional<std::int32_t> speaker,
                                                                  const std::optional<std::string>& language);
std::vector<std::string_view> assemblyai_word_texts(const std::vector<tessarin_interface::StreamWord>& words);
// "A"/"a" is 0 ... "Z"/"z" 25 by the label's first byte; none for "unknown" (any case), blank or other.
std::optional<std::int32_t> assemblyai_speaker_index(const std::optional<std::string>& label);

// Never fails: a frame that does not decode gives nothing.
std::vector<tessarin_interface::StreamResponse> assemblyai_parse_response(std::string_view text);

LiveConnectionParts assemblyai_connection_parts();

}  // namespace tessarin_client::assemblyai
