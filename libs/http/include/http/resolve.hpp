#pragma once
// Host name resolution for callers that check where a request goes before it is sent: every address
// of a host, so that the caller can refuse any it must not reach and then connect to the one it
// checked (Request::pinned_address takes its text).
#include <sys/socket.h>

#include <expected>
#include <string>
#include <vector>

namespace http {

struct ResolvedAddress {
  sockaddr_storage storage{};
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
  std::string text() const;  // numeric: "127.0.0.1", "::1"
};

// The addresses of `host` (a name or a numeric address, IPv6 without brackets) in the resolver's
// order, at least one; the resolver's message when it finds none. Blocks the calling thread.
std::expected<std::vector<ResolvedAddress>, std::string> resolve_host(const std::string& host);

// The numeric text of an IPv4 or IPv6 socket address; empty for any other family.
std::string numeric_address(const sockaddr* address);

}  // namespace http
