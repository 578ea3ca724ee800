#pragma once
// The relay's HTTP/1.1 server (plain TCP or TLS) in front of a Relay. Limits: request head 16 KiB, publish
// bodies 64 MiB, change pushes 32 MiB, other bodies 1 MiB, 128 connections, 60 s idle per connection.
#include "sync-relay/relay.hpp"

#include <async/core.hpp>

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
inline constexpr auto kIdleLimit = std::chrono::seconds(60);

// PEM files of the certificate (chain) and its private key, for HTTPS.
struct TlsFiles {
  std::string certificate;
  std::string key;
};

class Server {
 public:
  explicit Server(Relay& relay);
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
