#include "http/resolve.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace http {

std::string ResolvedAddress::text() const { return numeric_address(address()); }

std::string numeric_address(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (sa->sa_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
  else if (sa->sa_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
  else return {};
  return inet_ntop(sa->sa_family, raw, text, sizeof text) ? std::string(text) : std::string();
}

std::expected<std::vector<ResolvedAddress>, std::string> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) return std::unexpected(gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
  std::vector<ResolvedAddress> out;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (!ai->ai_addr || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress resolved;
    std::memcpy(&resolved.storage, ai->ai_addr, ai->ai_addrlen);
    out.push_back(resolved);
  }
  if (out.empty()) return std::unexpected("no address");
  return out;
}

}  // namespace http
