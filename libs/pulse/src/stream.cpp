#include "pulse/stream.hpp"

namespace pulse {

pa_stream* connect_stream(Connection& connection, const StreamOptions& options) {
  pa_stream* stream = pa_stream_new(connection.context(), options.label, &options.spec, nullptr);
  if (!stream) return nullptr;
  if (options.prepare) options.prepare(stream);
  const int rc = options.direction == StreamDirection::Record
                     ? pa_stream_connect_record(stream, options.device.c_str(), &options.buffer, options.flags)
                     : pa_stream_connect_playback(stream, options.device.c_str(), &options.buffer, options.flags,
                                                  nullptr, nullptr);
  const bool ready = rc == 0 && connection.run_until([&] {
    const auto state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  }) && pa_stream_get_state(stream) == PA_STREAM_READY;
  if (!ready) close_stream(stream);
  return stream;
}

void close_stream(pa_stream*& stream) {
  if (!stream) return;
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

}  // namespace pulse
