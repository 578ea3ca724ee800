#pragma once
// Serves the front end's assets to the web views of a context on the app's own URI scheme
// ("brevanto://localhost/<path>"), by the same route rule and headers as the headless transport
// (no WebSocket sources in the Content-Security-Policy). Only GET and HEAD are answered.
#include "host/asset_scope.hpp"
#include "host/assets.hpp"

#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;

namespace host {

void serve_app_scheme(WebKitWebContext* context, std::shared_ptr<const AssetSource> assets);

// The files of the asset scope at "brevanto-asset://localhost/<percent-encoded absolute path>",
// answered as the headless transport answers /asset/ (404 outside the scope, one byte range).
inline constexpr std::string_view kAssetFileScheme = "brevanto-asset";
void serve_asset_file_scheme(WebKitWebContext* context, std::shared_ptr<const AssetScope> scope);

}  // namespace host
