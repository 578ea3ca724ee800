#include "ws-client/redaction.hpp"

#include <algorithm>
#include <type_traits>

namespace ws_client {

std::string redact_secrets(std::string_view text, std::span<const std::string> secrets) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // The leftmost occurrence of any secret; the longest of those starting there.
    std::size_t found = std::string_view::npos;
    std::size_t length = 0;
    for (const auto& secret : secrets) {
      if (secret.empty()) continue;
      const auto position = text.find(secret, at);
      if (position == std::string_view::npos) continue;
      if (position < found || (position == found && secret.size() > length)) {
        found = position;
        length = secret.size();
      }
    }
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out += kRedactedMarker;
    at = found + length;
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

std::vector<std::string> request_secrets(const ConnectionRequest& request) {
  std::vector<std::string> out = request.secrets;
  auto add = [&out](std::string_view value) {
    if (!value.empty()) out.emplace_back(value);
  };
  for (const auto& [name, value] : request.headers) {
    if (is_technical_header(name)) continue;
    add(value);
    if (const auto blank = value.find(' '); blank != std::string::npos) add(std::string_view(value).substr(blank + 1));
  }
  std::string protocols;
  for (const auto& protocol : request.subprotocols) protocols += (protocols.empty() ? "" : ", ") + protocol;
  add(protocols);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void redact_transport_error(TransportError& error, std::span<const std::string> secrets) {
  error.detail = redact_secrets(error.detail, secrets);
  error.body = redact_secrets(error.body, secrets);
  for (auto& header : error.response_headers) header.second = redact_secrets(header.second, secrets);
}

void redact_error(WsClientError& error, std::span<const std::string> secrets) {
  std::visit(
      [secrets](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, WsClientError::Connection>) {
          redact_transport_error(e.error, secrets);
        } else if constexpr (std::is_same_v<E, WsClientError::RemoteClosed>) {
          e.reason = redact_secrets(e.reason, secrets);
        } else if constexpr (std::is_same_v<E, WsClientError::ConnectRetriesExhausted>) {
          e.last_error = redact_secrets(e.last_error, secrets);
        } else if constexpr (requires { e.message; }) {
          e.message = redact_secrets(e.message, secrets);
        }
      },
      error.value);
}

}  // namespace ws_client
