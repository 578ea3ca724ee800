#pragma once
// Smallest AI's live transcription: every setting in the socket URL's query (model "pulse", the live
// language tables, linear16 at the request's rate, word timestamps, diarization, the filtered
// keywords), the Bearer key, binary audio as the core sends it, {"type":"finalize"} at the end, and
// each frame read into at most one result or error. Stateless: no opening frame, no keep-alive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/auth.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::smallestai {

class SmallestLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::smallestai; }
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;
  std::optional<HeaderPair> auth_header(const std::optional<std::string>& api_key) const override;
};

// The live URL of the base (the house cloud's or a local base's listen URL, else "/waves/v1/stt/live"
// on the base's host and port, else the default host), then the base's pairs, model, language ("en"
// when the tables give none), encoding, sample_rate, word_timestamps, diarize and keywords (left out
// when none is kept).
Url smallestai_build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params);
// ("Authorization", "Bearer <key>"); none without a key.
std::optional<HeaderPair> smallestai_auth_header(const std::optional<std::string>& api_key);
// {"type":"finalize"}
std::string smallestai_finalize_message();

// One frame: nothing, one transcript result or one error result. An unreadable frame is logged by
// its size as "smallestai_json_parse_failed" and gives nothing. Never fails.
std::vector<tessarin_interface::StreamResponse> smallestai_parse_response(std::string_view text);

}  // namespace tessarin_client::smallestai
