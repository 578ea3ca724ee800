#include "ws-client/message.hpp"

#include <async/buffer_pool.hpp>

namespace ws_client {
namespace {

// Payloads up to 64 KiB are kept: any audio chunk.
using PayloadBuffers = async::MessageTexts<struct PayloadKind, 64 * 1024>;

}  // namespace

std::string take_payload_buffer() { return PayloadBuffers::take(); }

void give_back_payload(std::string payload) { PayloadBuffers::give_back(std::move(payload)); }

Message binary_message_of(std::string_view bytes) {
  auto payload = take_payload_buffer();
  payload.assign(bytes);
  return Message::binary(std::move(payload));
}

}  // namespace ws_client
