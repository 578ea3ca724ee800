#pragma once
// What a websocket connection is opened with: the request URI, the header pairs sent with the
// upgrade (in order, duplicates kept) and the subprotocols. The socket client itself builds on it.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ws_client {

struct ConnectionRequest {
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> subprotocols;
  bool operator==(const ConnectionRequest&) const = default;
};

// Checks that `text` can open a websocket: an absolute ws, wss, http or https URI with a host,
// no fragment, no white space or control characters. Gives the URI text, or the reason (which
// never repeats the URI, since socket URLs may carry keys).
std::expected<std::string, std::string> parse_request_uri(std::string_view text);

// The URI as logs may show it: user information and every query value replaced by "<redacted>"
// (form-encoded, "%3Credacted%3E"), names and the rest unchanged; "<redacted-uri>" when it does
// not parse.
std::string redacted_uri(std::string_view text);

}  // namespace ws_client
