#include "tessarin-client/adapter/assemblyai/streaming_messages.hpp"

namespace tessarin_client::assemblyai {

std::expected<AssemblyAIMessage, json::Error> read_assemblyai_message(std::string_view text) {
  return json::from_text<AssemblyAIMessage>(text);
}

}  // namespace tessarin_client::assemblyai
