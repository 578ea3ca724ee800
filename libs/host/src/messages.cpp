#include "messages.hpp"

#include <async/buffer_pool.hpp>

namespace host::messages {
namespace {

constexpr std::size_t kKeptTextLimit = 64 * 1024;

// Never destroyed: a write completing on a runtime thread while the process exits may give its text
// back.
async::BufferPool<char, std::string>& text_buffers() {
  static auto* buffers = new async::BufferPool<char, std::string>();
  return *buffers;
}

}  // namespace

std::string take_text_buffer() { return text_buffers().take(); }

void give_back_text(std::string text) {
  if (text.capacity() > kKeptTextLimit) return;
  text_buffers().give_back(std::move(text));
}

}  // namespace host::messages
