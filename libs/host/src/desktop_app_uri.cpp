#include "desktop_app_uri.hpp"

#include <boost/url/parse.hpp>

namespace host {

namespace {

constexpr std::string_view kAppHost = "localhost";

std::optional<boost::urls::url_view> parse_app_uri(std::string_view uri) {
  auto parsed = boost::urls::parse_uri(uri);
  if (!parsed || parsed->scheme() != kAppScheme || !parsed->has_authority()) return std::nullopt;
  // Exactly the host: no user info, no port.
  if (parsed->encoded_authority() != kAppHost) return std::nullopt;
  return *parsed;
}

}  // namespace

std::optional<std::string> app_uri(std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//")) return std::nullopt;
  auto uri = std::string(kAppScheme) + "://" + std::string(kAppHost) + std::string(path);
  if (!parse_app_uri(uri)) return std::nullopt;
  return uri;
}

std::optional<std::string> app_path(std::string_view uri) {
  auto parsed = parse_app_uri(uri);
  if (!parsed) return std::nullopt;
  std::string out(parsed->encoded_path());
  if (out.empty()) out = "/";
  if (parsed->has_query()) out.append("?").append(parsed->encoded_query());
  if (parsed->has_fragment()) out.append("#").append(parsed->encoded_fragment());
  return out;
}

std::optional<std::string> app_asset_path(std::string_view uri) {
  auto parsed = parse_app_uri(uri);
  if (!parsed) return std::nullopt;
  auto path = parsed->path();
  return path.empty() ? "/" : path;
}

}  // namespace host
