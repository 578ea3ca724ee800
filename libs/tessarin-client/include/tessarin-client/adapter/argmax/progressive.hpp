#pragma once
// A finished recording streamed through the local Argmax-style server's realtime socket: decoded once
// into a linear16 spool (channels kept, at most two), replayed in chunks of 500 ms of audio every
// 20 ms (25 times real time), Finalize last; every server response becomes a batch stream item with
// the fraction of the recording it reaches.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "async/core.hpp"
#include "tessarin-client/adapter/argmax/spool.hpp"
#include "tessarin-client/batch_event_stream.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "ws-client/duplex_loop.hpp"

namespace tessarin_client::argmax {

struct ProgressivePacing {
  std::uint64_t chunk_ms = 500;
  std::uint64_t interval_ms = 20;
};

// Whole frames of `chunk_ms` (at least one frame), at most 256 KiB.
std::uint64_t progressive_chunk_bytes(std::uint32_t sample_rate, std::uint64_t channels, std::uint64_t chunk_ms);

// The spool read in chunks of `chunk_bytes` as binary messages, the first at once and each further one
// no earlier than `interval` after the one before, then `finalize`. A read failure ends the audio early
// (warning "argmax_linear16_spool_read_failed"). Cancelling next() takes nothing.
std::unique_ptr<ws_client::OutgoingStream> paced_spool_audio(std::shared_ptr<const SpoolFile> file,
                                                             std::uint64_t chunk_bytes, async::Duration interval,
                                                             ws_client::Message finalize);

// Checks the base (AudioProcessing "invalid api_base URL"), spools the file, connects (3 attempts of
// 5 s, 750 ms apart) and starts the sending loop; the stream then carries the server's responses
// (Metadata as terminal, Error as error events, socket errors as WebSocket items) until the socket ends.
async::Task<std::expected<BatchEventStreamPtr, SttClientError>> start_argmax_progressive_batch(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path path,
    std::optional<ProgressivePacing> pacing = std::nullopt);

}  // namespace tessarin_client::argmax
