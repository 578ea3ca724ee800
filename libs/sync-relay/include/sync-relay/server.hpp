#pragma once
// The relay's HTTP/1.1 server (plain TCP or TLS) in front of a Relay. Limits: request head 16 KiB, publish
// bodies 64 MiB, change pushes 32 MiB, other bodies 1 MiB, 128 connections, 60 s idle per connection.
//
// Idle and trickling clients cannot shut it out:
//   - a connection is unauthenticated until it sent a request head with a token the relay knows; the
//     head is checked before any body is read (none or an unknown token: 401 and the connection closed);
//   - an unauthenticated connection finishes its TLS handshake and first request head within 5 s of
//     being accepted, and any later head within 5 s of its first byte;
//   - at most 64 unauthenticated connections per client address and 112 in all (the last 16 of the 128
//     are never theirs): one more closes the oldest unauthenticated one of that address, or at the
//     limit in all the oldest of the address holding the most, so that a new client always gets its
//     turn and one address cannot take the others' connections; a new connection is refused only when
//     authenticated ones hold every slot.
#include "sync-relay/relay.hpp"

#include <async/core.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace sync_relay {

inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxPublishBody = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxOtherBody = 1024 * 1024;
inline constexpr int kMaxConnections = 128;
inline constexpr int kReservedForAuthenticated = 16;
inline constexpr int kMaxUnauthenticatedPerAddress = 64;
inline constexpr auto kIdleLimit = std::chrono::seconds(60);
inline constexpr auto kHeadLimit = std::chrono::seconds(5);

// PEM files of the certificate (chain) and its private key, for HTTPS.
struct TlsFiles {
  std::string certificate;
  std::string key;
};

class Server {
 public:
  // `head_limit`: the time a head may take (tests shorten it).
  explicit Server(Relay& relay, std::chrono::milliseconds head_limit = kHeadLimit);
  ~Server();

  // Binds `address:port` (port 0: one the system picks) and starts serving on the current runtime,
  // over TLS 1.2 or later when `tls` is given; returns the bound port. The error is a sentence for the user.
  async::Task<std::expected<std::uint16_t, std::string>> listen(std::string address, std::uint16_t port,
                                                                std::optional<TlsFiles> tls = std::nullopt);
  // Stops accepting, answers the waits, lets requests being answered finish and closes the rest.
  async::Task<void> stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sync_relay
