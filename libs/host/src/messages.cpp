#include "messages.hpp"

#include <async/buffer_pool.hpp>

namespace host::messages {
namespace {

// Texts up to 64 KiB are kept: every event and answer but the rare long one.
using TextBuffers = async::MessageTexts<struct PageTextKind, 64 * 1024>;

}  // namespace

std::string take_text_buffer() { return TextBuffers::take(); }

void give_back_text(std::string text) { TextBuffers::give_back(std::move(text)); }

}  // namespace host::messages
