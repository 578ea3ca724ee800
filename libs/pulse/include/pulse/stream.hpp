#pragma once
// Streams on a Connection: created, connected for playback to a sink or for recording from a source,
// and waited for until ready, all on the connection's thread.
#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

#include "pulse/connection.hpp"

namespace pulse {

enum class StreamDirection { Playback, Record };

struct StreamOptions {
  const char* label = "Brevanto";
  pa_sample_spec spec{};
  StreamDirection direction = StreamDirection::Playback;
  std::string device;  // the sink or source name
  pa_buffer_attr buffer{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  pa_stream_flags_t flags = PA_STREAM_NOFLAGS;
  // Called on the new stream before it connects (to set its callbacks).
  std::function<void(pa_stream*)> prepare;
};

// The ready stream, or null when it cannot be created, connected or made ready in time (nothing is
// left behind then).
pa_stream* connect_stream(Connection& connection, const StreamOptions& options);
// Disconnects and releases the stream (callbacks cleared first); null afterwards.
void close_stream(pa_stream*& stream);

}  // namespace pulse
