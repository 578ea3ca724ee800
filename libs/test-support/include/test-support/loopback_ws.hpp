#pragma once
// A scripted websocket server on 127.0.0.1 for socket client tests. For every upgrade request the
// test's handler returns how to answer it: accept (then send the opening frames), refuse with a status,
// headers and body, stay silent (until the client closes), or drop the TCP connection. Frames the client
// sends are recorded per connection; the test can push frames (texts, close codes, a TCP drop) to the
// open connection.
//
// Each request is recorded with the time of the project clock (async::Clock), so tests on the paused
// clock can check the waits between attempts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test-support/loopback_http.hpp"

namespace test_support {

struct FakeFrame {
  // fragment: `repeat` frames of a text message that never ends (the first opens it, the others and
  // later fragments continue it), each holding the payload; they stop once the peer is gone.
  enum class Kind { text, binary, ping, close, drop, fragment } kind = Kind::text;
  std::string payload;                // text, binary, ping, fragment; the reason of a close
  std::optional<std::uint16_t> code;  // close: absent sends a close without payload
  std::size_t repeat = 1;             // fragment

  static FakeFrame text(std::string p) { return {Kind::text, std::move(p), {}}; }
  static FakeFrame fragments(std::string p, std::size_t repeat) { return {Kind::fragment, std::move(p), {}, repeat}; }
  static FakeFrame close(std::optional<std::uint16_t> code, std::string reason = {}) {
    return {Kind::close, std::move(reason), code};
  }
  static FakeFrame drop() { return {Kind::drop, {}, {}}; }
};

struct UpgradeAnswer {
  enum class Kind { accept, refuse, silence, drop } kind = Kind::accept;
  unsigned status = 101;  // refuse
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<FakeFrame> on_open;  // accept: sent right after the upgrade

  static UpgradeAnswer refuse(unsigned status, std::string body = {},
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    return {Kind::refuse, status, std::move(headers), std::move(body), {}};
  }
};

struct ReceivedFrame {
  std::string kind;  // "text", "binary" or "close"
  std::string payload;
  std::size_t connection = 0;  // websockets numbered from 1 in accept order
  std::chrono::steady_clock::time_point at{};  // real time the fake had read it
};

// On the paused clock: moves it to the next timer once the code under test has armed one (polls in real
// time, bounded); false when none was armed in time.
bool advance_clock_when_armed();

class LoopbackWsServer {
 public:
  struct Options {
    bool tls = false;
    // false: received frames are only counted (long benchmark runs); received() and its kin stay empty.
    bool record_frames = true;
    // Runs first on the fake's own thread (a benchmark marks that thread as its harness's).
    std::function<void()> on_thread_start;
  };
  // `attempt` counts upgrade requests from 1.
  using Handler = std::function<UpgradeAnswer(std::size_t attempt, const RecordedRequest& request)>;

  LoopbackWsServer(Options options, Handler handler);
  ~LoopbackWsServer();
  LoopbackWsServer(const LoopbackWsServer&) = delete;
  LoopbackWsServer& operator=(const LoopbackWsServer&) = delete;

  std::uint16_t port() const;
  std::string url(std::string_view path = "/") const;  // ws:// or wss://

  std::vector<RecordedRequest> requests() const;
  std::vector<std::chrono::steady_clock::time_point> request_times() const;  // project clock
  std::size_t connections() const;  // TCP connections accepted (TLS or not)
  // Connections the fake is done with: the client closed it (an open websocket, or an upgrade left
  // unanswered), or the fake refused or dropped it.
  std::size_t ended_connections() const;
  // Frames received on the latest accepted websocket.
  std::vector<ReceivedFrame> received() const;
  // Frames received on websocket `connection` (from 1), and how many were accepted.
  std::vector<ReceivedFrame> received_on(std::size_t connection) const;
  std::size_t websockets() const;
  // Real times at which the fake had read each frame of the latest websocket, and at which it began to
  // write each text or binary frame it was given (every websocket, in write order): benchmarks take the
  // fake's own turn-around out of a round trip with these.
  std::vector<std::chrono::steady_clock::time_point> received_times() const;
  std::vector<std::chrono::steady_clock::time_point> sent_times() const;

  // Sends frames on the latest accepted websocket.
  void send(std::vector<FakeFrame> frames);
  // Sends frames on websocket `connection` (from 1), while it is open.
  void send_on(std::size_t connection, std::vector<FakeFrame> frames);

  // Test synchronisation (real time, bounded): true once the condition holds.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_received(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_ended_connections(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace test_support
