#pragma once
// The credentials a connection carried never come back from its peer: a provider that echoes its key
// (in a refused upgrade's body, a close reason, an error message) has every occurrence replaced by
// "[redacted]" before the text is logged, kept or shown.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ws-client/connection_request.hpp"
#include "ws-client/error.hpp"

namespace ws_client {

inline constexpr std::string_view kRedactedMarker = "[redacted]";

// `text` with every occurrence of a secret replaced by "[redacted]", in one pass from the left; where
// two secrets start at the same place the longer one is replaced. Empty secrets are ignored.
std::string redact_secrets(std::string_view text, std::span<const std::string> secrets);

// What a request carries that its peer must not echo: the request's `secrets`, the value of every
// header that is not technical (those the redacted request form shows in clear), and the credential of
// an authorization value without its scheme ("Token abc" gives "Token abc" and "abc").
std::vector<std::string> request_secrets(const ConnectionRequest& request);

// redact_secrets over every text an error holds.
void redact_error(WsClientError& error, std::span<const std::string> secrets);
void redact_transport_error(TransportError& error, std::span<const std::string> secrets);

}  // namespace ws_client
