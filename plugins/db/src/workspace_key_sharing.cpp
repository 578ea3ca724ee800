#include "db-plugin/workspace_key_sharing.hpp"

#include <algorithm>

#include <async/task.hpp>
#include <base/utf8.hpp>
#include <base/uuid.hpp>
#include <e2ee/ids.hpp>
#include <e2ee/keys.hpp>
#include <nlohmann/json.hpp>

#include "db-plugin/runtime.hpp"

namespace db_plugin {
namespace {

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

// A user id as the pins and the comparisons take it: its canonical UUID, else its trimmed lower case.
std::string id_key(std::string_view user_id) {
  if (auto canonical = base::uuid_canonical_text(base::trim_unicode_white_space(user_id))) return *canonical;
  std::string text(base::trim_unicode_white_space(user_id));
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool same_id(std::string_view a, std::string_view b) { return id_key(a) == id_key(b); }

std::string server_subject(const RelayAccess& server) { return server.account ? "Your account's server" : "Your relay"; }

std::unexpected<std::string> unreadable(const RelayAccess& server, std::string_view what) {
  return refused(server_subject(server) + "'s " + std::string(what) +
                 " could not be read, so no workspace key was given.");
}

// GET or PUT `path` at the server; the answer's body when it is a 2xx, else a sentence.
async::Task<E2eeResult<std::string>> exchange(RelayAccess server, http::Method method, std::string path,
                                              std::optional<std::string> body) {
  auto sending = send_to_sync_server(server, method, std::move(path), std::move(body));
  auto reply = co_await std::move(sending);
  if (!reply)
    co_return refused("Could not reach " + std::string(server.account ? "your account's server" : "your relay") + ": " +
                      without_token(reply.error().to_string(), server.token));
  if (reply->status == 401 && server.account)
    co_return refused("Your account's server did not accept your sign-in. Sign in again, then try again.");
  if (reply->status == 401)
    co_return refused("Your relay did not accept the account token of Settings > Sync. Check the token the relay printed.");
  if (reply->status < 200 || reply->status > 299)
    co_return refused(server_subject(server) + " answered with status " + std::to_string(reply->status) +
                      ". Try again in a moment.");
  co_return std::move(reply->body);
}

std::optional<std::vector<WorkspaceRecipient>> read_recipients(const std::string& body) {
  const auto list = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return std::nullopt;
  std::vector<WorkspaceRecipient> recipients;
  for (const auto& item : list) {
    if (!item.is_object()) return std::nullopt;
    const auto user = item.find("userId");
    const auto key = item.find("publicKey");
    const auto granted = item.find("grantedKeyIds");
    if (user == item.end() || !user->is_string() || granted == item.end() || !granted->is_array()) return std::nullopt;
    WorkspaceRecipient recipient{user->get<std::string>(), std::nullopt, {}};
    if (key != item.end() && !key->is_null()) {
      if (!key->is_string()) return std::nullopt;
      recipient.public_key = key->get<std::string>();
    }
    for (const auto& id : *granted) {
      if (!id.is_string()) return std::nullopt;
      recipient.granted_key_ids.push_back(id.get<std::string>());
    }
    recipients.push_back(std::move(recipient));
  }
  return recipients;
}

// This account's grants of the server's set-up record (GET /sync/config).
std::optional<std::vector<e2ee::RezavovivWorkspaceKeyGrant>> read_grants(const std::string& body) {
  const auto record = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;
  const auto list = record.find("workspaceKeyGrants");
  std::vector<e2ee::RezavovivWorkspaceKeyGrant> grants;
  if (list == record.end() || list->is_null()) return grants;
  if (!list->is_array()) return std::nullopt;
  for (const auto& item : *list) {
    if (!item.is_object()) return std::nullopt;
    e2ee::RezavovivWorkspaceKeyGrant grant;
    const std::pair<const char*, std::string*> texts[] = {{"workspaceId", &grant.workspace_id},
                                                          {"keyId", &grant.key_id},
                                                          {"ephemeralPublicKey", &grant.ephemeral_public_key},
                                                          {"nonce", &grant.nonce},
                                                          {"ciphertext", &grant.ciphertext}};
    for (auto [name, target] : texts) {
      const auto value = item.find(name);
      if (value == item.end() || !value->is_string()) return std::nullopt;
      *target = value->get<std::string>();
    }
    const auto active = item.find("isActive");
    if (active == item.end() || !active->is_boolean()) return std::nullopt;
    grant.is_active = active->get<bool>();
    grants.push_back(std::move(grant));
  }
  return grants;
}

// The dialog before a member new to this computer is first given a workspace key.
host::UserQuestion new_member_question(const RelayAccess& server, std::string_view workspace_id,
                                 const e2ee::WorkspaceE2eeKeyRecipient& member) {
  return {.title = "Give a shared workspace's key to a new member?",
          .message = server_subject(server) + " lists a member of the shared workspace " + std::string(workspace_id) +
                     " that this computer has not given a key before:\n\n" + member.user_id + "\nkey " +
                     member.public_key.substr(0, 8) +
                     "\n\nGive the key only if you added this member yourself: with it, they read everything in "
                     "that workspace.",
          .confirm = "Give the key",
          .decline = "Leave out"};
}

// The pins live in a table of the back end's own (front_end_authorizer.cpp refuses it to page SQL). They
// were once the `app_settings` row "e2ee_member_key_pins", which a page could write: that row is carried
// over once, when the table is made, and removed.
constexpr std::string_view kOldPinsRow = "e2ee_member_key_pins";

std::expected<bool, db_core::Error> pins_table_exists(db_core::Connection& conn) {
  auto statement = conn.prepare("SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = 'e2ee_member_pins'");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row;
}

// The old row's pins; a row that is not an object of texts reads as none (as it always has).
std::expected<MemberPins, db_core::Error> old_pins_row(db_core::Connection& conn) {
  auto statement = conn.prepare("SELECT value_json FROM main.app_settings WHERE id = ?");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_text(1, kOldPinsRow); !bound) return std::unexpected(std::move(bound.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  MemberPins pins;
  if (!*row || statement->column_type(0) != db_core::ValueType::text) return pins;
  const auto value = nlohmann::json::parse(statement->column_text(0), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return pins;
  for (const auto& [user, key] : value.items())
    if (key.is_string()) pins.emplace(user, key.get<std::string>());
  return pins;
}

std::expected<void, db_core::Error> insert_pins(db_core::Connection& conn, const MemberPins& keys) {
  for (const auto& [user, key] : keys) {
    // A member pinned already keeps its key.
    auto statement = conn.prepare("INSERT OR IGNORE INTO main.e2ee_member_pins (user_id, public_key) VALUES (?, ?)");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind_text(1, user); !bound) return std::unexpected(std::move(bound.error()));
    if (auto bound = statement->bind_text(2, key); !bound) return std::unexpected(std::move(bound.error()));
    if (auto run = statement->run(); !run) return std::unexpected(std::move(run.error()));
  }
  return {};
}

// Makes the table (once, with the old row carried over); the caller holds a write transaction.
std::expected<void, db_core::Error> ensure_pins_table(db_core::Connection& conn) {
  auto exists = pins_table_exists(conn);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return {};
  auto old = old_pins_row(conn);
  if (!old) return std::unexpected(std::move(old.error()));
  if (auto made = conn.execute("CREATE TABLE main.e2ee_member_pins (user_id TEXT PRIMARY KEY NOT NULL, public_key TEXT "
                               "NOT NULL) WITHOUT ROWID");
      !made)
    return std::unexpected(std::move(made.error()));
  if (auto carried = insert_pins(conn, *old); !carried) return std::unexpected(std::move(carried.error()));
  auto removing = conn.prepare("DELETE FROM main.app_settings WHERE id = ?");
  if (!removing) return std::unexpected(std::move(removing.error()));
  if (auto bound = removing->bind_text(1, kOldPinsRow); !bound) return std::unexpected(std::move(bound.error()));
  return removing->run();
}

std::expected<MemberPins, db_core::Error> read_pins(db_core::Connection& conn) {
  if (auto made = ensure_pins_table(conn); !made) return std::unexpected(std::move(made.error()));
  auto statement = conn.prepare("SELECT user_id, public_key FROM main.e2ee_member_pins");
  if (!statement) return std::unexpected(std::move(statement.error()));
  MemberPins pins;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return pins;
    pins.emplace(std::string(statement->column_text(0)), std::string(statement->column_text(1)));
  }
}

std::expected<void, db_core::Error> add_pins(db_core::Connection& conn, const MemberPins& keys) {
  if (auto made = ensure_pins_table(conn); !made) return std::unexpected(std::move(made.error()));
  return insert_pins(conn, keys);
}

async::Task<E2eeResult<MemberPins>> runtime_pins(std::shared_ptr<DbRuntime> runtime) {
  auto waiting = db_runtime_ready(runtime);
  auto ready = co_await std::move(waiting);
  if (!ready) co_return refused(ready.error().to_string());
  auto job = [](db_core::Connection& conn) {
    return db_core::in_transaction(conn, [&] { return read_pins(conn); }, "BEGIN IMMEDIATE");
  };
  auto running = runtime->db().run(std::move(job));
  auto pins = co_await std::move(running);
  if (!pins) co_return refused(pins.error().to_string());
  co_return std::move(*pins);
}

async::Task<E2eeResult<void>> runtime_add_pins(std::shared_ptr<DbRuntime> runtime, MemberPins keys) {
  auto waiting = db_runtime_ready(runtime);
  auto ready = co_await std::move(waiting);
  if (!ready) co_return refused(ready.error().to_string());
  auto job = [keys = std::move(keys)](db_core::Connection& conn) {
    return db_core::in_transaction(conn, [&] { return add_pins(conn, keys); }, "BEGIN IMMEDIATE");
  };
  auto running = runtime->db().run(std::move(job));
  auto added = co_await std::move(running);
  if (!added) co_return refused(added.error().to_string());
  co_return E2eeResult<void>{};
}

}  // namespace

MemberPinStore runtime_member_pins(std::shared_ptr<DbRuntime> runtime) {
  return {[runtime] { return runtime_pins(runtime); },
          [runtime](MemberPins keys) { return runtime_add_pins(runtime, std::move(keys)); }};
}

KeyDecision decide_workspace_key(std::string_view account_user_id, std::string_view own_member_key,
                                 std::string_view workspace_id, const std::vector<e2ee::RezavovivWorkspaceKeyGrant>& grants,
                                 const std::vector<WorkspaceRecipient>& recipients, const MemberPins& pins) {
  KeyDecision decision;
  const auto own = std::ranges::find_if(
      grants, [&](const auto& grant) { return grant.is_active && same_id(grant.workspace_id, workspace_id); });
  const bool has_grant = own != grants.end();
  const auto holds = [&](const WorkspaceRecipient& recipient) {
    return has_grant && std::ranges::find(recipient.granted_key_ids, own->key_id) != recipient.granted_key_ids.end();
  };
  std::vector<const WorkspaceRecipient*> others;
  for (const auto& recipient : recipients) {
    if (same_id(recipient.user_id, account_user_id) || !recipient.public_key) continue;
    const auto pinned = pins.find(id_key(recipient.user_id));
    if (pinned != pins.end() && pinned->second != *recipient.public_key) {
      decision.changed.push_back(recipient.user_id);
      continue;
    }
    others.push_back(&recipient);
  }
  const auto self = std::ranges::find_if(recipients, [&](const auto& r) { return same_id(r.user_id, account_user_id); });
  if (has_grant && self != recipients.end() && holds(*self) &&
      std::ranges::all_of(others, [&](const WorkspaceRecipient* r) { return holds(*r); }))
    return decision;
  decision.seal = true;
  decision.rotate = !has_grant;
  if (has_grant) decision.source_grant = *own;
  decision.recipients.push_back({std::string(account_user_id), std::string(own_member_key)});
  for (const auto* recipient : others) {
    const bool pinned = pins.contains(id_key(recipient->user_id));
    (pinned ? decision.recipients : decision.unpinned).push_back({recipient->user_id, *recipient->public_key});
  }
  return decision;
}

async::Task<E2eeResult<WorkspaceKeyShare>> share_workspace_e2ee_key(WorkspaceKeySharing parts,
                                                                    std::string account_user_id,
                                                                    std::string workspace_id) {
  auto account = e2ee::e2ee_account_id_parse(account_user_id);
  if (!account) co_return refused(std::move(account.error()));
  auto workspace = e2ee::e2ee_workspace_id_parse(workspace_id);
  if (!workspace) co_return refused(std::move(workspace.error()));
  if (!parts.server)
    co_return refused("Enter your relay's address and account token in Settings > Sync before giving workspace keys.");
  const RelayAccess server = *parts.server;
  if (server.token.empty())
    co_return refused("Sign in to your account in Settings > Account before giving workspace keys.");

  std::string own_key;
  {
    auto stored = co_await load_e2ee_identity(*parts.secrets, *account);
    if (!stored) co_return refused(std::move(stored.error()));
    if (!*stored)
      co_return refused("This computer does not hold the account's recovery key, so it cannot share workspace keys.");
    auto identity = e2ee::e2ee_member_identity(**stored);
    if (!identity) co_return refused(identity.error().to_string());
    own_key = e2ee::e2ee_member_public_key_text(*identity);
  }

  const std::string workspace_path = "/sync/e2ee/workspaces/" + *workspace;
  auto listing = exchange(server, http::Method::get, workspace_path + "/recipients", std::nullopt);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto recipients = read_recipients(*listed);
  if (!recipients) co_return unreadable(server, "list of the workspace's members");

  auto reading_record = exchange(server, http::Method::get, "/sync/config", std::nullopt);
  auto record = co_await std::move(reading_record);
  if (!record) co_return std::unexpected(std::move(record.error()));
  const auto grants = read_grants(*record);
  if (!grants) co_return unreadable(server, "set-up record");

  auto reading_pins = parts.pins.read();
  auto pins = co_await std::move(reading_pins);
  if (!pins) co_return std::unexpected(std::move(pins.error()));

  auto decision = decide_workspace_key(*account, own_key, *workspace, *grants, *recipients, *pins);
  WorkspaceKeyShare share{false, decision.changed, {}};
  if (!decision.seal) co_return share;
  for (auto& member : decision.unpinned) {
    auto asking = parts.ask(new_member_question(server, *workspace, member));
    const auto answer = co_await std::move(asking);
    if (answer == host::QuestionAnswer::approved)
      decision.recipients.push_back(std::move(member));
    else
      share.unconfirmed.push_back(std::move(member.user_id));
  }

  MemberPins given;
  for (const auto& recipient : decision.recipients)
    if (!same_id(recipient.user_id, *account)) given.emplace(id_key(recipient.user_id), recipient.public_key);
  auto sealing = seal_workspace_e2ee_key_for_recipients(parts.secrets, parts.current_key, *account, *workspace,
                                                        std::move(decision.recipients), decision.rotate,
                                                        std::move(decision.source_grant));
  auto sealed = co_await std::move(sealing);
  if (!sealed) co_return std::unexpected(std::move(sealed.error()));
  auto putting = exchange(server, http::Method::put, workspace_path + "/key", json::to_text(*sealed));
  auto put = co_await std::move(putting);
  if (!put) co_return std::unexpected(std::move(put.error()));
  auto pinning = parts.pins.add(std::move(given));
  auto pinned = co_await std::move(pinning);
  if (!pinned) co_return std::unexpected(std::move(pinned.error()));
  share.updated = true;
  co_return share;
}

}  // namespace db_plugin
