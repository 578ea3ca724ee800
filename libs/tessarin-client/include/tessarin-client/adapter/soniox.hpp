#pragma once
// Soniox's live socket URL. The token rules live in libs/soniox.
#include <expected>
#include <string>
#include <string_view>

#include "tessarin-client/endpoints.hpp"

namespace tessarin_client::soniox_live {

// The real-time host for an API base: its host with a leading "api." made "stt-rt.", otherwise the
// default real-time host (a setting).
std::string soniox_ws_host(std::string_view api_base);

// "wss://<real-time host>/transcribe-websocket" and the base's query pairs (kept apart for the
// caller); an empty or unparsable base gives the default endpoint; a house-cloud or local base gives
// the house cloud's listen URL.
UrlWithQuery soniox_ws_base_url(std::string_view api_base);

}  // namespace tessarin_client::soniox_live
