#include "template-app-legacy/url.hpp"

#include <async/runtime.hpp>
#include <http/http.hpp>

#include <boost/url.hpp>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace template_app_legacy {
namespace {

// A runtime of its own, so that a render waiting for a page never waits for a thread of the
// application's pools.
async::Runtime& fetch_runtime() {
  static async::Runtime runtime(async::Runtime::Options{.threads = 1, .blocking_threads = 4});
  return runtime;
}

bool refused_v4(const unsigned char* a) {
  return a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0);
}

bool refused_address(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    return refused_v4(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
    static constexpr unsigned char kZero[16] = {};
    bool unspecified = std::memcmp(a, kZero, 16) == 0;
    bool loopback = std::memcmp(a, kZero, 15) == 0 && a[15] == 1;
    bool link_local = a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
    bool mapped = std::memcmp(a, kZero, 10) == 0 && a[10] == 0xFF && a[11] == 0xFF;
    return unspecified || loopback || link_local || (mapped && refused_v4(a + 12));
  }
  return true;
}

// Resolves the host and refuses the address when any of its addresses is local.
std::expected<void, std::string> check_host(const boost::urls::url_view& url, const UrlPolicy& policy) {
  if (policy.allow_local_addresses) return {};
  std::string host = url.host_type() == boost::urls::host_type::ipv6 ? std::string(url.host_address())
                                                                      : std::string(url.encoded_host());
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return std::unexpected(fmt::format("could not resolve host {}: {}", host, gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (refused_address(ai->ai_addr)) return std::unexpected(fmt::format("address of host {} is not allowed", host));
  }
  return {};
}

std::expected<boost::urls::url, std::string> parse_web_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::unexpected(fmt::format("invalid url `{}`: {}", text, parsed.error().message()));
  boost::urls::url url(*parsed);
  if (url.scheme_id() != boost::urls::scheme::http && url.scheme_id() != boost::urls::scheme::https) {
    return std::unexpected(fmt::format("unsupported url scheme `{}`", url.scheme()));
  }
  if (!url.has_authority() || url.host().empty()) return std::unexpected(fmt::format("url `{}` has no host", text));
  return url;
}

}  // namespace

std::expected<std::string, std::string> fetch_url_markdown(std::string_view text, const UrlPolicy& policy) {
  auto url = parse_web_url(text);
  if (!url) return std::unexpected(url.error());
  for (int redirects = 0;; ++redirects) {
    if (auto ok = check_host(*url, policy); !ok) return std::unexpected(ok.error());
    http::Request request{.method = http::Method::get, .url = std::string(url->buffer())};
    request.limits.connect_timeout = policy.connect_timeout;
    request.limits.idle_timeout = policy.total_timeout;
    request.limits.total_timeout = policy.total_timeout;
    request.limits.max_response_bytes = policy.max_body_bytes;
    request.ca_file = policy.ca_file;
    auto reply = fetch_runtime().block_on(http::send(std::move(request)));
    if (!reply) return std::unexpected(reply.error().to_string());
    const long status = reply->status;
    auto location = reply->header("location");
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && location) {
      if (redirects >= policy.max_redirects) return std::unexpected(fmt::format("more than {} redirects", policy.max_redirects));
      auto reference = boost::urls::parse_uri_reference(*location);
      if (!reference) return std::unexpected(fmt::format("invalid redirect location `{}`", *location));
      boost::urls::url next;
      if (auto resolved = boost::urls::resolve(*url, *reference, next); !resolved) {
        return std::unexpected(fmt::format("invalid redirect location `{}`", *location));
      }
      auto checked = parse_web_url(next.buffer());
      if (!checked) return std::unexpected(checked.error());
      if (url->scheme_id() == boost::urls::scheme::https && checked->scheme_id() != boost::urls::scheme::https) {
        return std::unexpected("redirect from https to http refused");
      }
      url = std::move(*checked);
      continue;
    }
    // the page is used whatever its status
    return html_to_markdown(reply->body);
  }
}

}  // namespace template_app_legacy
