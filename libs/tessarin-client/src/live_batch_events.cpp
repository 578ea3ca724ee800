#include "tessarin-client/live_batch_events.hpp"

#include <algorithm>
#include <cmath>

namespace tessarin_client {

using namespace tessarin_interface;
namespace events = tessarin_interface::batch_stream_event;

double stream_response_progress(const StreamResponse& response, double total) {
  const auto* results = std::get_if<TranscriptResponse>(&response);
  if (!results) return 0;
  double latest = results->start + results->duration;
  if (!(latest >= 0)) latest = 0;  // negative or NaN
  for (const auto& alternative : results->channel.alternatives) {
    for (const auto& word : alternative.words) {
      if (std::isfinite(word.end)) latest = std::max(latest, word.end);
    }
  }
  if (!(total > 0) || !std::isfinite(latest)) return 0;
  return std::clamp(latest / total, 0.0, 1.0);
}

BatchStreamEvent stream_response_to_batch_event(StreamResponse response, double percentage) {
  if (auto* terminal = std::get_if<TerminalResponse>(&response)) {
    return events::Terminal{std::move(terminal->request_id), std::move(terminal->created), terminal->duration,
                            terminal->channels};
  }
  if (auto* error = std::get_if<ErrorResponse>(&response)) {
    return events::Error{error->error_code, std::move(error->error_message), std::move(error->provider)};
  }
  return events::Segment{std::move(response), percentage};
}

BatchStreamItem map_live_batch_item(double total, LiveResult item) {
  if (!item) return std::unexpected(SttClientError{SttClientError::Kind::WebSocket, item.error().debug_string()});
  const double progress = stream_response_progress(*item, total);
  return stream_response_to_batch_event(std::move(*item), progress);
}

}  // namespace tessarin_client
