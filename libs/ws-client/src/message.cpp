#include "ws-client/message.hpp"

#include <async/buffer_pool.hpp>

namespace ws_client {
namespace {

constexpr std::size_t kKeptPayloadLimit = 64 * 1024;

// Never destroyed: a send still completing on a runtime thread while the process exits may give its
// payload back (as the shared pool of libs/async, which lives as long).
async::BufferPool<char, std::string>& payload_buffers() {
  static auto* buffers = new async::BufferPool<char, std::string>();
  return *buffers;
}

}  // namespace

std::string take_payload_buffer() { return payload_buffers().take(); }

void give_back_payload(std::string payload) {
  if (payload.capacity() > kKeptPayloadLimit) return;
  payload_buffers().give_back(std::move(payload));
}

Message binary_message_of(std::string_view bytes) {
  auto payload = take_payload_buffer();
  payload.assign(bytes);
  return Message::binary(std::move(payload));
}

}  // namespace ws_client
