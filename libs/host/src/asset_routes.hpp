#pragma once
// How both transports answer a request for a front-end file: which asset a path names, and the
// headers that go with it.
#include "host/assets.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// A path whose last segment has a file extension names that file; any other path is a route of the
// front end, which routes itself, and gets index.html.
std::optional<Asset> find_page_asset(const AssetSource* assets, std::string_view path);

// The headers of an asset answer besides its Content-Type. HTML answers carry the
// Content-Security-Policy (no inline script); `extra_connect_sources` are allowed in connect-src
// besides 'self' (the headless bridge's WebSocket origins; empty for none).
std::vector<std::pair<std::string_view, std::string>> asset_headers(const Asset& asset,
                                                                    std::string_view extra_connect_sources);

}  // namespace host
