#pragma once
// The handle every witness request of one workspace is made with: the workspace's base URL (the
// endpoint with the workspace id as its last path segment), the bearer token and the HTTP settings
// shared by all workspaces of one configuration.
//
// Only https endpoints carry the token, and http ones reached on the loopback addresses 127.0.0.1 and
// [::1] (tests, and a relay reached through a loopback tunnel): a bearer token must not travel in
// clear over a network.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <web-url/url.hpp>

#include "db-sync/witness/error.hpp"
#include "db-sync/witness/settings.hpp"

namespace db_sync {

// What every witness request of one configuration shares: redirects never followed, 120 s for the
// whole exchange, reply bodies up to 64 MiB (the HTTP layer's other limits stay its defaults).
inline constexpr std::chrono::seconds kWitnessTotalTimeout{120};
inline constexpr std::size_t kWitnessMaxReplyBytes = 64 * 1024 * 1024;
struct WitnessHttpClient {
  std::chrono::milliseconds total_timeout = kWitnessTotalTimeout;
  std::size_t max_response_bytes = kWitnessMaxReplyBytes;
};

// Immutable; copies and the clients derived for other workspaces share one WitnessHttpClient.
struct WitnessClient {
  web_url::Url base_url;
  std::string access_token;
  std::string workspace_id;
  std::shared_ptr<const WitnessHttpClient> http;
};

// Checks the settings against the workspace they are issued for. "E2EE witness endpoint is invalid"
// when the endpoint is no absolute URL; "E2EE witness configuration is invalid" for a scheme other
// than https (or http to another host than 127.0.0.1 and [::1]), a query or fragment (even empty), a
// last path segment that is not the workspace id byte for byte in its encoded form, or an empty token.
WitnessResult<WitnessClient> witness_endpoint_validate(RezavovivE2eeWitness settings, std::string_view workspace_id);

// The client of another workspace: the same token and HTTP settings, the base URL's last segment
// (after a trailing empty one is dropped) replaced by the id. "E2EE witness workspace is invalid" for
// an empty id or one with "/", "?" or "#"; "E2EE witness endpoint is invalid" when the URL has no
// segment to replace.
WitnessResult<WitnessClient> witness_url_for_workspace(const WitnessClient& client, std::string_view workspace_id);

}  // namespace db_sync
