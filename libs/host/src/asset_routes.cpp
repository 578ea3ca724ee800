#include "asset_routes.hpp"

namespace host {

std::optional<Asset> find_page_asset(const AssetSource* assets, std::string_view path) {
  if (!assets) return std::nullopt;
  const auto last_segment = path.substr(path.rfind('/') + 1);
  const bool is_file = last_segment.find('.') != std::string_view::npos;
  return assets->get(is_file ? path : "/index.html");
}

std::vector<std::pair<std::string_view, std::string>> asset_headers(const Asset& asset,
                                                                    std::string_view extra_connect_sources) {
  std::vector<std::pair<std::string_view, std::string>> headers{
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  };
  if (asset.mime.starts_with("text/html")) {
    std::string connect = "'self'";
    if (!extra_connect_sources.empty()) connect.append(" ").append(extra_connect_sources);
    headers.emplace_back("Content-Security-Policy",
                         "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                         "img-src 'self' data: blob: brevanto-asset:; media-src 'self' blob: brevanto-asset:; connect-src " +
                             connect + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
    headers.emplace_back("Cache-Control", "no-cache");
  }
  return headers;
}

}  // namespace host
