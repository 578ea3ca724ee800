#pragma once
// What a websocket connection is opened with: the request URI, the header pairs sent with the
// upgrade (in order, duplicates kept), the subprotocols, the credentials that travel elsewhere (a key in
// the first message) and the largest message read from the peer. The socket client itself builds on it.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ws_client {

// What live speech-to-text providers send in one message is a few KiB; a peer that sends more (or an
// endless run of continuation frames) fails the read once this much is buffered.
inline constexpr std::size_t kDefaultReadMessageLimit = std::size_t{1} << 20;

struct ConnectionRequest {
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> subprotocols;
  // Never given back from the peer in clear (header values count without being listed: see
  // request_secrets).
  std::vector<std::string> secrets;
  std::size_t read_message_limit = kDefaultReadMessageLimit;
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
