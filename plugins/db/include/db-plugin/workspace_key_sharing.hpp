#pragma once
// `share_workspace_e2ee_key`: the back end's own step that gives the members of a shared workspace this
// account owns or administers the workspace's key. The page names only the account and the workspace;
// the back end reads the workspace's recipients and this account's grants from sync's server itself
// (the user's relay or the account's server, as `app_relay_access` reaches it) and seals the key to this
// account's own member key (derived here, never the server's entry for it) and to the members this
// computer trusts: a member under the key it was first given a workspace key with here (the pins), or a
// member new to this computer once the user confirmed it outside the page (never on a page's word: the
// window's dialog, or in the browser mode the terminal Brevanto runs in). A member whose key is not
// its pinned one is left out. The result is put to the server. A new key is made only when this account
// holds no active grant of the workspace; otherwise the key is the one its own grant opens, which must be
// the key this computer syncs the workspace with. No grant, sealed or not, goes back to the page.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <async/core.hpp>
#include <e2ee/records.hpp>
#include <host/app_handle.hpp>
#include <host/user_question.hpp>
#include <json/json.hpp>

#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/relay_setup.hpp"

namespace db_plugin {

// What the step did: whether it put a key to the server, the members left out because their key is not
// the one pinned for them, and the members new to this computer left out because the user did not
// confirm them (or could not be asked).
struct WorkspaceKeyShare {
  bool updated = false;
  std::vector<std::string> changed;
  std::vector<std::string> unconfirmed;
};
constexpr auto json_schema(json::tag<WorkspaceKeyShare>) {
  return json::record<WorkspaceKeyShare>("WorkspaceKeyShare", json::field("updated", &WorkspaceKeyShare::updated),
                                         json::field("changed", &WorkspaceKeyShare::changed),
                                         json::field("unconfirmed", &WorkspaceKeyShare::unconfirmed));
}

// One entry of the server's recipients list: a member without a member key yet has none.
struct WorkspaceRecipient {
  std::string user_id;
  std::optional<std::string> public_key;
  std::vector<std::string> granted_key_ids;
};

// Member keys by lower-case user id: the first key a member was given a workspace key under.
using MemberPins = std::map<std::string, std::string>;

// What to do for one workspace, from this account's own member key, its grants (the server's set-up
// record), the server's recipients and the pins: nothing when this account and every member it may
// serve hold its active grant's key; otherwise seal (a new key when it holds no active grant) to this
// account and the pinned members, and to the members without a pin (`unpinned`) once the user
// confirmed each.
struct KeyDecision {
  bool seal = false;
  bool rotate = false;
  std::optional<e2ee::RezavovivWorkspaceKeyGrant> source_grant;
  std::vector<e2ee::WorkspaceE2eeKeyRecipient> recipients;
  std::vector<e2ee::WorkspaceE2eeKeyRecipient> unpinned;
  std::vector<std::string> changed;
};
KeyDecision decide_workspace_key(std::string_view account_user_id, std::string_view own_member_key,
                                 std::string_view workspace_id, const std::vector<e2ee::RezavovivWorkspaceKeyGrant>& grants,
                                 const std::vector<WorkspaceRecipient>& recipients, const MemberPins& pins);

// The pins, kept by the back end in its own table `e2ee_member_pins`, which page SQL can neither read nor
// write (the `app_settings` row "e2ee_member_key_pins" of earlier versions is carried over once).
struct MemberPinStore {
  std::function<async::Task<E2eeResult<MemberPins>>()> read;
  std::function<async::Task<E2eeResult<void>>(MemberPins)> add;  // a member pinned already keeps its key
};

class DbRuntime;
// The pins in the database of `runtime`, read and written once it is ready.
MemberPinStore runtime_member_pins(std::shared_ptr<DbRuntime> runtime);

// What the step reaches; `ask` shows the user a member new to this computer (user_confirmation.hpp).
struct WorkspaceKeySharing {
  std::shared_ptr<E2eeSecrets> secrets;
  std::optional<RelayAccess> server;
  CurrentWorkspaceKey current_key;
  MemberPinStore pins;
  host::AskUser ask;
};

// Failures are sentences: no server set up or signed out, no recovery key here, the server unreachable,
// refusing or answering what cannot be read; or the E2EE texts of an invalid id or a grant that does not
// open.
async::Task<E2eeResult<WorkspaceKeyShare>> share_workspace_e2ee_key(WorkspaceKeySharing parts,
                                                                    std::string account_user_id,
                                                                    std::string workspace_id);

}  // namespace db_plugin
