#pragma once
// The outgoing side of a dictation preview connection: the preview's audio queue through the adapter's
// audio encoder, like the listener's single channel, and a notice fired once when the queue is closed
// and drained (everything the preview sent has been taken by the send loop) before the stream ends.
#include <memory>
#include <optional>

#include "async/mpsc.hpp"
#include "async/oneshot.hpp"
#include "tessarin-client/live_session.hpp"
#include "ws-client/duplex_loop.hpp"

namespace tessarin_client {

std::unique_ptr<ws_client::OutgoingStream> preview_outgoing(async::MpscReceiver<SingleItem> audio,
                                                            AudioToMessage encode,
                                                            async::OneshotSender<std::monostate> consumed);

}  // namespace tessarin_client
