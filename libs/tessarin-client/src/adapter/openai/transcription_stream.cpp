#include "tessarin-client/adapter/openai/transcription_stream.hpp"

namespace tessarin_client::openai {

std::expected<TranscriptionStreamEvent, json::Error> read_transcription_stream_event(std::string_view payload) {
  return json::from_text<TranscriptionStreamEvent>(payload);
}

}  // namespace tessarin_client::openai
