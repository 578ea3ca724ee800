#include "tessarin-client/reply_event_stream.hpp"

#include <algorithm>

#include "http/checked.hpp"

namespace tessarin_client {

async::Task<std::string> read_reply_error_text(http::ReplyStream& body) {
  std::string bytes;
  bool truncated = false;
  for (;;) {
    auto chunk = co_await body.next();
    if (!chunk || !*chunk) break;
    const auto room = http::kErrorBodyLimit - bytes.size();
    bytes.append(**chunk, 0, std::min(room, (*chunk)->size()));
    if ((*chunk)->size() > room) {
      truncated = true;
      break;
    }
  }
  co_return http::bounded_body_text(bytes, truncated);
}

}  // namespace tessarin_client
