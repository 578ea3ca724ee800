#pragma once
// Serves the front end's assets to the web views of a context on the app's own URI scheme
// ("brevanto://localhost/<path>"), by the same route rule and headers as the headless transport
// (no WebSocket sources in the Content-Security-Policy). Only GET and HEAD are answered.
#include "host/assets.hpp"

#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;

namespace host {

void serve_app_scheme(WebKitWebContext* context, std::shared_ptr<const AssetSource> assets);

}  // namespace host
