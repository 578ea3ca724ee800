#pragma once
// A recording played through a realtime session as a streamed file transcription: each live result
// (or socket error) becomes one batch stream item, with a progress figure from the time it reaches.
#include "tessarin-client/batch_event_stream.hpp"
#include "tessarin-client/live_connection.hpp"
#include "tessarin-interface/batch_stream.hpp"
#include "tessarin-interface/stream.hpp"

namespace tessarin_client {

// For Results: the later of start + duration (0 when negative or not a number) and every finite
// word end, over `total` seconds, within 0..1; 0 for every other response and for a total not above 0.
double stream_response_progress(const tessarin_interface::StreamResponse& response, double total);

// Metadata → terminal, Error → error, the others → segment {response, percentage}.
tessarin_interface::BatchStreamEvent stream_response_to_batch_event(tessarin_interface::StreamResponse response,
                                                                    double percentage);

// A response with its progress over `total`; a socket error → WebSocket with its debug text.
BatchStreamItem map_live_batch_item(double total, LiveResult item);

}  // namespace tessarin_client
