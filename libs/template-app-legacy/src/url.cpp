#include "template-app-legacy/url.hpp"

#include <http/http.hpp>
#include <http/resolve.hpp>

#include <boost/url.hpp>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace template_app_legacy {
namespace {

thread_local std::optional<std::chrono::steady_clock::time_point> fetch_deadline;

bool refused_v4(const unsigned char* a) {
  return a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) ||
         a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 100 && (a[1] & 0xC0) == 64);
}

bool refused_v6(const unsigned char* a) {
  static constexpr unsigned char kZero[16] = {};
  bool unspecified = std::memcmp(a, kZero, 16) == 0;
  bool loopback = std::memcmp(a, kZero, 15) == 0 && a[15] == 1;
  bool link_local = a[0] == 0xFE && (a[1] & 0xC0) == 0x80;
  bool unique_local = (a[0] & 0xFE) == 0xFC;
  bool mapped = std::memcmp(a, kZero, 10) == 0 && a[10] == 0xFF && a[11] == 0xFF;
  return unspecified || loopback || link_local || unique_local || (mapped && refused_v4(a + 12));
}

bool same_address(const sockaddr* a, const sockaddr* b) {
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr,
                       &reinterpret_cast<const sockaddr_in*>(b)->sin_addr, sizeof(in_addr)) == 0;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                     &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
}

// An address of one of this machine's interfaces (public ones included).
bool own_address(const sockaddr* sa) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;  // unknown: refuse
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, freeifaddrs);
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (it->ifa_addr && same_address(it->ifa_addr, sa)) return true;
  }
  return false;
}

bool refused_address(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    if (refused_v4(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr))) return true;
  } else if (sa->sa_family == AF_INET6) {
    if (refused_v6(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr)) return true;
  } else {
    return true;
  }
  return own_address(sa);
}

// Resolves the host and refuses it when any of its addresses is refused; otherwise gives the address
// the request is to connect to (none when every address is allowed by the policy: tests).
std::expected<std::optional<std::string>, std::string> check_host(const boost::urls::url_view& url,
                                                                  const UrlPolicy& policy) {
  if (policy.allow_local_addresses) return std::nullopt;
  std::string host = url.host_type() == boost::urls::host_type::ipv6 ? std::string(url.host_address())
                                                                      : std::string(url.encoded_host());
  auto found = http::resolve_host(host);
  if (!found) return std::unexpected(fmt::format("could not resolve host {}: {}", host, found.error()));
  for (const auto& address : *found) {
    if (refused_address(address.address())) return std::unexpected(fmt::format("address of host {} is not allowed", host));
  }
  std::string address = found->front().text();
  if (address.empty()) return std::unexpected(fmt::format("could not resolve host {}", host));
  return address;
}

// What is left of this thread's fetch deadline, if it has one.
std::expected<std::optional<std::chrono::milliseconds>, std::string> time_left() {
  if (!fetch_deadline) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*fetch_deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return std::unexpected(fmt::format("the render's {} s for fetching pages are used up", kRenderFetchBudget.count()));
  }
  return left;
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
    auto address = check_host(*url, policy);
    if (!address) return std::unexpected(address.error());
    auto left = time_left();
    if (!left) return std::unexpected(left.error());
    const auto total = *left ? std::min(policy.total_timeout, **left) : policy.total_timeout;
    http::Request request{.method = http::Method::get, .url = std::string(url->buffer())};
    request.limits.connect_timeout = std::min(policy.connect_timeout, total);
    request.limits.idle_timeout = total;
    request.limits.total_timeout = total;
    request.limits.max_response_bytes = policy.max_body_bytes;
    request.ca_file = policy.ca_file;
    request.pinned_address = std::move(*address);
    auto reply = http::send_blocking(std::move(request));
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

FetchDeadline::FetchDeadline(std::chrono::milliseconds budget) : saved_(fetch_deadline) {
  auto deadline = std::chrono::steady_clock::now() + budget;
  fetch_deadline = saved_ ? std::min(*saved_, deadline) : deadline;
}

FetchDeadline::~FetchDeadline() { fetch_deadline = saved_; }

}  // namespace template_app_legacy
