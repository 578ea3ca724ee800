#pragma once
// A fake HTTP or HTTPS server on 127.0.0.1 (or ::1) for tests: it answers each request with what the test's
// handler returns and records what it received. The HTTPS form serves a certificate made for the
// run (localhost and 127.0.0.1), whose PEM file `ca_file()` names for the client to trust.
//
//   test_support::LoopbackHttpServer server({.tls = true}, [](const auto& request) {
//     return test_support::FakeReply{.status = 201, .body = R"({"id":"s1"})"};
//   });
//   http::Request r{.method = http::Method::post, .url = server.url("/v2/live")};
//   r.ca_file = server.ca_file();
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first value of a header, its name compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// One piece of a streamed body, sent after waiting `pause` on the project clock (async::Clock, so a
// test that pauses the clock decides when it goes out).
struct FakePiece {
  std::string bytes;
  std::chrono::milliseconds pause{0};
};

struct FakeReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool stall = false;  // never answer; the connection stays open until the client closes it or the server stops
  // Answer the head and the body as one chunk of a chunked reply, then send nothing more: a reply
  // that stalls in mid-body.
  bool stall_after_body = false;
  // Wait this long (real time) before answering: replies of concurrent requests then end in any order.
  std::chrono::milliseconds delay{0};
  // Send the head (announcing the whole body) and only this many body bytes, then close the connection.
  std::optional<std::size_t> cut_after;
  // Send the head and this many body bytes, then send nothing more until the server stops.
  std::optional<std::size_t> stall_after;
  // A chunked body sent piece by piece (`body` is ignored), each piece one chunk.
  std::vector<FakePiece> pieces;
  // After the pieces, close the connection without ending the chunked body: a reply cut mid-body.
  bool cut_after_pieces = false;
  // After the pieces, send nothing more until the client closes the connection or the server stops.
  bool stall_after_pieces = false;
};
// A HEAD request gets the reply's head only: its headers and a content-length of the body's size
// (unless the handler set one).

// A file served as a host of downloads does: HEAD (200, content-length, "accept-ranges: bytes"
// unless `accept_ranges` is false), GET (200 with the whole content), GET with "Range: bytes=a-b" or
// "bytes=a-" (206 with that slice and content-range; 416 when it starts at or past the end; the
// whole 200 answer when `accept_ranges` is false).
FakeReply ranged_reply(const RecordedRequest& request, std::string_view content, bool accept_ranges = true);
// The same for content made on demand (large files): `bytes(offset, length)` gives that slice.
using ContentSlice = std::function<std::string(std::uint64_t offset, std::size_t length)>;
FakeReply ranged_reply(const RecordedRequest& request, std::uint64_t size, const ContentSlice& bytes,
                       bool accept_ranges = true);

class LoopbackHttpServer {
 public:
  struct Options {
    bool tls = false;
    bool ipv6 = false;  // listens on ::1 instead of 127.0.0.1
    // Listens on 127.0.0.2 instead: a loopback address that host-name rules do not take for "local"
    // (the test certificate names it too).
    bool second_loopback = false;
  };
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  LoopbackHttpServer(Options options, Handler handler);
  ~LoopbackHttpServer();  // stops serving and closes every connection
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const;
  // "http(s)://127.0.0.1:<port>" (or "[::1]", "127.0.0.2") followed by `path`.
  std::string url(std::string_view path = "") const;
  // The PEM certificate the HTTPS form serves (empty for plain HTTP).
  const std::string& ca_file() const;
  std::vector<RecordedRequest> requests() const;
  // Connections the server has accepted and that are still open.
  std::size_t open_connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace test_support
