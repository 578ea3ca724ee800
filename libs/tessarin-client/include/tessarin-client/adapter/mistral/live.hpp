#pragma once
// Mistral's live transcription (Voxtral realtime): the model in the socket URL, a session update that
// declares the audio format, base64 audio frames, and the reading of its events. Text deltas become
// final results timed by a word counter (words since the last "session.created"), segments results
// that end the utterance with their time spread over their words. Copies of the adapter share the
// counter. The end-of-audio frame is finalize_message(AdapterKind::mistral).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/endpoints.hpp"
#include "ws-client/message.hpp"
#include "tessarin-client/live_request.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client::mistral {

inline constexpr std::string_view kDefaultLiveModel = "voxtral-mini-transcribe-realtime-2602";

// The socket endpoint and the base's query pairs: a local or house-cloud base gets "listen"; any
// other carries only its host over (no port, path or fragment); an empty or unparsable base gives
// the default endpoint.
UrlWithQuery mistral_ws_base_url(std::string_view tagged_base);

class MistralLiveAdapter final : public LiveAdapter {
 public:
  AdapterKind kind() const override { return AdapterKind::mistral; }
  // "model" first, then the base's pairs in their order.
  Url build_ws_url(std::string_view tagged_base, const tessarin_interface::ListenParams& params,
                   std::uint8_t channels) const override;
  std::vector<tessarin_interface::StreamResponse> parse_response(std::string_view text) const;
  // One counter value per token, in one atomic step each.
  std::vector<tessarin_interface::StreamWord> delta_words(std::string_view text) const;

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> word_counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// {"type":"session.update","session":{"audio_format":{"encoding":"pcm_s16le","sample_rate":R}}}
ws_client::Message mistral_initial_message(const tessarin_interface::ListenParams& params);
// {"type":"input_audio.append","audio":<base64>}
ws_client::Message mistral_audio_message(const std::shared_ptr<const std::string>& chunk);
// Token i spans start + i × step to that plus step.
std::vector<tessarin_interface::StreamWord> mistral_segment_words(std::string_view text, double start, double step);

}  // namespace tessarin_client::mistral
