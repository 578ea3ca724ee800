#pragma once
// Where the library syncs and under which account, decided by the back end alone. A page's command names
// a database, a witness endpoint or an account for sync; each is taken only when it is what the back
// end's own confirmed state names: the server of Settings > Sync as the back end reaches it
// (`app_relay_access`: the relay the user set up and confirmed, or the signed-in account's server) and the
// set-up record the back end reads from that server itself (GET /sync/config). An address goes there
// when it lies on that server or on the database or witness the record names; the account is the
// record's `workspaceId`. Everything else is refused unsent, with a sentence.
#include <optional>
#include <string>
#include <vector>

#include <async/core.hpp>
#include <host/app_handle.hpp>

#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/relay_setup.hpp"

namespace db_plugin {

// What a page's command names for sync: the addresses its data would go to, the account it would sync as.
struct SyncTarget {
  std::vector<std::string> addresses;
  std::optional<std::string> account;
};

// What the confirmed server's set-up record names (any member may be empty).
struct ConfirmedSyncRecord {
  std::string database_id;
  std::string witness_endpoint;
  std::string account;
};

// Whether `target` is what `server` and its `record` name; the sentence of the refusal otherwise.
E2eeResult<void> target_is_confirmed(const RelayAccess& server, const ConfirmedSyncRecord& record,
                                     const SyncTarget& target);

// The check above against the app's own server and record, read now by the back end.
async::Task<E2eeResult<void>> check_sync_target(host::AppHandle app, SyncTarget target);

}  // namespace db_plugin
