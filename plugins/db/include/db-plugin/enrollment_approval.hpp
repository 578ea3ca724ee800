#pragma once
// Giving the account's recovery key to another computer (`seal_e2ee_recovery_key_for_device`). The
// page names only the request: the back end reads that request from sync's server itself (the user's
// relay with the address and the account token of Settings > Sync, or, when sync
// goes through the account, the cloud API with the signed-in session's token), asks the user outside the
// page (the window's dialog, or the terminal in the browser mode) whether to approve the computer showing that request's code, seals the recovery
// key to the request's public key as the server holds it and hands the package to the server. Nothing
// of the key, sealed or not, goes back to the page.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <async/core.hpp>
#include <host/app_handle.hpp>
#include <host/user_question.hpp>

#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/relay_setup.hpp"

namespace db_plugin {

// What the user is shown before the key is sealed.
struct EnrollmentApproval {
  std::string fingerprint;  // the code the requesting computer shows: its public key's first 8 characters
  std::string relay;        // the server's host and port
  bool account = false;     // the server is the account's, not the user's relay
};
using AskApproval = std::function<async::Task<host::QuestionAnswer>(EnrollmentApproval)>;

// The code both computers show of a device key.
std::string enrollment_fingerprint(std::string_view public_key);

// Seals the recovery key for the account's pending request `request_id` at `relay`, asks `ask` (only for
// a key that seals: the dialog's code is that key's), and once the user approved it posts the package to
// the relay's seal route. The failures are sentences for the
// user (no relay set up, the request not pending there, not approved, the relay unreachable or refusing),
// or the E2EE texts of a missing recovery key and an invalid request or key.
async::Task<E2eeResult<void>> seal_e2ee_recovery_key_for_device(std::shared_ptr<E2eeSecrets> secrets,
                                                                std::optional<RelayAccess> relay, AskApproval ask,
                                                                std::string account_user_id, std::string request_id);

// The server of Settings > Sync: with `sync.source` "account" the cloud API of the hosts table with the
// signed-in session's access token (none while signed out); otherwise the relay of `app_user_relay`
// (relay_setup.hpp): `sync.relay_url` with the token entered for that address.
async::Task<std::optional<RelayAccess>> app_relay_access(host::AppHandle app);
// Asks the user outside the page ("Approve" / "Cancel"; host/user_question.hpp): the window's dialog, or
// in the browser mode the terminal Brevanto runs in.
AskApproval app_ask_approval(host::AppHandle app);

}  // namespace db_plugin
