#include "tessarin-client/adapter/meta/realtime_events.hpp"

namespace tessarin_client::meta {

std::expected<Event, json::Error> read_meta_event_frame(std::string_view text) {
  return json::from_text<Event>(text);
}

}  // namespace tessarin_client::meta
