#pragma once
// The user's own sync relay: its address and account token, set together by `set_up_relay` and nowhere
// else, and the requests to it. The token is kept in the secure store (scope "sync", key "relay_token",
// reserved for native callers) as {"address", "token"}: it goes only to the address it was entered for,
// and never back to a page. The address is also `sync.relay_url` of the settings, which a page's save
// cannot change (settings plugin). The first set-up, another address and another token are the user's
// steps, confirmed outside the page.
// A page reaches the relay through `relay_request`, which adds the token and answers only the members of
// the relay's answers that Settings > Sync reads, those that carry the token empty; the configuration
// commands take an empty token for an address on the relay and get the relay's own from
// `relay_token_for`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <async/core.hpp>
#include <host/app_handle.hpp>
#include <http/http.hpp>
#include <json/json.hpp>

#include "db-plugin/e2ee_commands.hpp"

namespace db_plugin {

// Where the back end reaches sync's server: its base URL (http or https, no trailing slash) and the
// bearer token; `account` when it is the account's server (the cloud API), which the sentences name so.
struct RelayAccess {
  std::string base;
  std::string token;
  bool account = false;
};

// What Settings > Sync shows of the relay: the address of the settings ("" when none) and whether a
// token entered for that address is stored.
struct RelaySetup {
  std::string address;
  bool token_stored = false;
};
constexpr auto json_schema(json::tag<RelaySetup>) {
  return json::record<RelaySetup>("RelaySetup", json::field("address", &RelaySetup::address),
                                  json::field("tokenStored", &RelaySetup::token_stored));
}

// The relay's answer to a page's request: its status and body, the token cut out.
struct RelayReply {
  std::uint32_t status = 0;
  std::string body;
};
constexpr auto json_schema(json::tag<RelayReply>) {
  return json::record<RelayReply>("RelayReply", json::field("status", &RelayReply::status),
                                  json::field("body", &RelayReply::body));
}

inline constexpr const char* kRelayAddressInvalid =
    "Enter the relay's address as it printed it, for example http://127.0.0.1:8787.";
inline constexpr const char* kRelayTokenMissing =
    "Enter the account token the relay printed when you added the account.";
inline constexpr const char* kNoRelaySetUp = "Enter your relay's address and account token in Settings > Sync first.";

// One request to sync's server at `server` with its bearer token (a JSON body when one is given): 10 s
// to connect, 15 s idle, 30 s in all, answers up to 1 MiB.
async::Task<std::expected<http::Response, http::Error>> send_to_sync_server(RelayAccess server, http::Method method,
                                                                            std::string path,
                                                                            std::optional<std::string> body);

// `address` without trailing slashes when it is an http(s) address with a host and without user info,
// query or fragment; none otherwise.
std::optional<std::string> relay_base(std::string_view address);

// Whether `url` lies on the relay at `base` (the base itself or a path below it).
bool on_relay(std::string_view base, std::string_view url);

// `text` with every occurrence of `token` removed.
std::string without_token(std::string text, std::string_view token);

// Keeps the relay's address and its token together: the token (white space removed) bound to the
// address, then the address in `sync.relay_url`. An empty token keeps the stored one only when it was
// entered for this same address. The first relay, another address than the one a token is stored for,
// and another token for that address go ahead only once the user confirmed them outside the page
// (sync_move.hpp; host/user_question.hpp). Failures are sentences (or the secure store's own text).
async::Task<E2eeResult<RelaySetup>> set_up_relay(host::AppHandle app, std::string address, std::string token);

// The address the stored token was entered for (a relay set up on this computer); none when no token is
// stored.
async::Task<E2eeResult<std::optional<std::string>>> stored_relay_address(host::AppHandle app);

// The relay of the settings and whether its token is stored.
async::Task<E2eeResult<RelaySetup>> get_relay_setup(host::AppHandle app);

// The relay of `sync.relay_url` with the token entered for that address; none while either is missing,
// the address is no relay address, or the stored token was entered for another address.
async::Task<std::optional<RelayAccess>> app_user_relay(host::AppHandle app);

// The relay's token for `url` when it lies on the relay of the settings; none otherwise.
async::Task<std::optional<std::string>> relay_token_for(host::AppHandle app, std::string url);

// A page's request to its relay: `method` "GET" or "POST", `path` below the relay's address (beginning
// with one "/", printable ASCII without spaces) and one of the routes Settings > Sync asks
// (relay_answers.hpp), `body` sent as JSON. Answers the relay's status and the body rebuilt from the
// members the route's screens read, the members that carry the token empty (at most 1 MiB, 30 s);
// sentences for no relay set up, a path, route or method it does not send, an answer that is no JSON
// and a relay that cannot be reached.
async::Task<E2eeResult<RelayReply>> relay_request(host::AppHandle app, std::string method, std::string path,
                                                  std::optional<std::string> body);

}  // namespace db_plugin
