#pragma once
// The stock plugin "http": the front end's HTTP fetch, for requests the page cannot make itself (its
// Content-Security-Policy allows no outside origin). Three commands:
//
//   fetch {request: {method, url, headers: [[name, value]], body: string|null}}
//       → {rid, status, statusText, headers: [[name, value]], url}   once the answer's head is in
//   fetch_read_body {rid} → {chunk (Base64), done}                     the body, piece by piece
//   fetch_cancel {rid} → null                                          ends the request; may be repeated
//
// Where a request may go: https to any host whose addresses are neither link-local (169.254.0.0/16,
// fe80::/10) nor unspecified (0.0.0.0, ::); plain http only to this computer ("localhost" or a loopback
// address). The host is resolved and checked before each connection, and the request connects to the
// address that was checked; redirects are followed by hand (at most 5, never from https to http), each
// one checked the same way. No cookies are kept. The log has method, host, status and duration only.
// Where the application gives a destination check (HttpFetchOptions::destination_refusal), every hop
// must pass it too before anything is resolved or sent; a refused one fails with its sentence, unsent.
#include "host/app_handle.hpp"
#include "host/plugin.hpp"

#include <async/core.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace host::stock {

struct HttpFetchLimits {
  std::size_t max_headers = 32;
  std::size_t max_header_bytes = 8 * 1024;  // one header's name and value
  std::size_t max_request_body = 8 * 1024 * 1024;
  std::size_t max_response_body = 32 * 1024 * 1024;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};  // without a byte either way
  std::chrono::milliseconds total_timeout{std::chrono::minutes(15)};
  std::size_t max_open_per_window = 8;  // from the fetch until the body is read to its end or cancelled
  int max_redirects = 5;
};

struct HttpFetchOptions {
  HttpFetchLimits limits;
  std::optional<std::string> ca_file;  // trusted CAs instead of the system's (tests with their own)
  // Why a page's request to `url` may not be sent (nothing when it may); asked before each hop. The
  // application decides which destinations the user confirmed; none given: the address rules alone.
  std::function<async::Task<std::optional<std::string>>(AppHandle app, std::string url)> destination_refusal;
};

Plugin http_plugin(HttpFetchOptions options = {});

// Why a URL's host may not be reached over `https` (true) or plain http, judged by its text alone (a
// literal address, or "localhost" for http); nothing when it may be resolved and checked further.
std::optional<std::string> refused_fetch_host(bool https, std::string_view host);
// Why an address the host resolved to may not be connected to; nothing when it may.
std::optional<std::string> refused_fetch_address(bool https, const sockaddr* address);

}  // namespace host::stock
