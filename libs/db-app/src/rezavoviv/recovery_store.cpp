#include "db-app/rezavoviv/recovery_store.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

#include <e2ee/record.hpp>

#include "base/uuid.hpp"
#include "sql.hpp"

namespace db_app {
using detail::carried;
using Kind = RezavovivStateError::Kind;

namespace {

std::unexpected<RezavovivStateError> invalid_state() { return rezavoviv_fail(Kind::invalid_recovery_state); }

RezavovivResult<std::optional<RezavovivRecoveryState>> decode_stored(std::optional<std::string> text) {
  if (!text) return std::optional<RezavovivRecoveryState>();
  auto state = recovery_state_parse(*text);
  if (!state) return std::unexpected(state.error());
  return std::optional<RezavovivRecoveryState>(std::move(*state));
}

// Whether the pending row holds the generation, compared as the JSON writer encodes it.
RezavovivResult<bool> pending_holds(db_core::Connection& conn, std::string_view generation) {
  return carried(detail::query_bool_sql(conn, "SELECT EXISTS(SELECT 1 FROM sync_state WHERE id = ? AND value_json = ?)",
                                        detail::kResyncPendingKey, json::to_text(std::string(generation))));
}

std::optional<std::string> simple_uuid_v4() {
  auto uuid = base::new_uuid_v4();
  if (!uuid) return std::nullopt;
  std::erase(*uuid, '-');
  return uuid;
}

// A new record at need_first_logout whose barrier is sealed under the key.
RezavovivResult<RezavovivRecoveryState> new_record(std::string_view generation, std::string account_user_id,
                                                   std::string_view workspace_id, const e2ee::WorkspaceKey& key) {
  auto writer_id = simple_uuid_v4();
  auto nonce = base::new_uuid_v4();
  if (!writer_id || !nonce) return invalid_state();
  e2ee::OwnedProtectedField field;
  field.table = kRecoveryBarrierTable;
  field.row_id = generation;
  field.field = kRecoveryBarrierField;
  field.writer_id = std::move(*writer_id);
  field.revision = 1;
  // The value's members, in the order an object's keys are written: generation, nonce, protocol_version.
  field.value = nlohmann::json::object();
  field.value["generation"] = std::string(generation);
  field.value["nonce"] = std::move(*nonce);
  field.value["protocol_version"] = 1;
  auto sealed = e2ee::e2ee_seal_field(key, workspace_id, std::move(field));
  if (!sealed) return invalid_state();

  RezavovivRecoveryState state;
  state.generation = generation;
  state.account_user_id = std::move(account_user_id);
  state.workspace_id = workspace_id;
  state.key_id = key.key_id;
  state.barrier_id = std::move(sealed->record_id);
  state.barrier_payload = std::move(sealed->payload);
  state.barrier_payload_hash = recovery_barrier_payload_hash(state.barrier_payload);
  return state;
}

}  // namespace

RezavovivResult<std::optional<RezavovivRecoveryState>> rezavoviv_recovery_state_load(db_core::Connection& conn) {
  auto text = detail::sync_state_read(conn, detail::kRecoveryStateKey);
  if (!text) return std::unexpected(text.error());
  return decode_stored(std::move(*text));
}

RezavovivResult<RezavovivRecoveryState> rezavoviv_recovery_state_begin(db_core::Connection& conn,
                                                                       std::string_view generation,
                                                                       std::string_view account_user_id,
                                                                       std::string_view workspace_id,
                                                                       const e2ee::WorkspaceKey& key) {
  auto account = validate_workspace_id(account_user_id);
  if (!account) return std::unexpected(account.error());
  if (!is_non_blank(generation) || !is_non_blank(workspace_id)) return invalid_state();

  return db_core::in_transaction(
      conn,
      [&]() -> RezavovivResult<RezavovivRecoveryState> {
        auto pending = pending_holds(conn, generation);
        if (!pending) return std::unexpected(pending.error());
        if (!*pending) return rezavoviv_fail(Kind::recovery_state_changed);

        auto stored = rezavoviv_recovery_state_load(conn);
        if (!stored) return std::unexpected(stored.error());
        if (*stored) {
          const auto& s = **stored;
          if (s.generation == generation && s.account_user_id == *account && s.workspace_id == workspace_id &&
              s.key_id == key.key_id)
            return std::move(**stored);
          return rezavoviv_fail(Kind::recovery_state_changed);
        }

        auto state = new_record(generation, std::move(*account), workspace_id, key);
        if (!state) return state;
        if (auto r = detail::execute_carried(conn, "INSERT INTO sync_state (id, value_json) VALUES (?, ?)",
                                             detail::kRecoveryStateKey, rezavoviv_recovery_state_to_json(*state));
            !r)
          return std::unexpected(r.error());
        return state;
      },
      "BEGIN IMMEDIATE");
}

RezavovivResult<bool> rezavoviv_recovery_state_swap(db_core::Connection& conn, std::string_view generation,
                                                    RezavovivRecoveryPhase expected, RezavovivRecoveryPhase next) {
  return db_core::in_transaction(
      conn,
      [&]() -> RezavovivResult<bool> {
        auto text = detail::sync_state_read(conn, detail::kRecoveryStateKey);
        if (!text) return std::unexpected(text.error());
        if (!*text) return false;
        auto state = recovery_state_parse(**text);
        if (!state) return std::unexpected(state.error());
        if (state->generation != generation || state->phase != expected) return false;
        auto pending = pending_holds(conn, generation);
        if (!pending || !*pending) return pending;

        // The new text is the writer's form of the changed record; the update holds only while the row
        // still has the exact text read above.
        state->phase = next;
        auto changed = detail::execute_bound_sql(
            conn,
            "UPDATE sync_state SET value_json = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
            "WHERE id = ? AND value_json = ?",
            rezavoviv_recovery_state_to_json(*state), detail::kRecoveryStateKey, **text);
        if (!changed) return rezavoviv_fail(changed.error());
        return *changed == 1;
      },
      "BEGIN IMMEDIATE");
}

RezavovivResult<void> rezavoviv_recovery_barrier_verify(const RezavovivRecoveryState& state,
                                                        const e2ee::WorkspaceKey& key) {
  if (state.protocol_version != 1 || state.key_id != key.key_id ||
      state.barrier_payload_hash != recovery_barrier_payload_hash(state.barrier_payload))
    return invalid_state();
  auto opened = e2ee::e2ee_open_envelope(key, state.workspace_id, state.barrier_id, state.barrier_payload);
  if (!opened) return invalid_state();
  // Only the three members a barrier needs are read; the value may hold others.
  const auto& value = opened->value;
  const bool value_holds = value.is_object() && value.contains("generation") &&
                           value["generation"] == state.generation && value.contains("nonce") &&
                           value["nonce"].is_string() && value.contains("protocol_version") &&
                           value["protocol_version"].is_number_integer() && value["protocol_version"] == 1;
  if (opened->table != kRecoveryBarrierTable || opened->row_id != state.generation ||
      opened->field != kRecoveryBarrierField || opened->revision != 1 || opened->deleted || !value_holds)
    return invalid_state();
  return {};
}

RezavovivResult<bool> rezavoviv_recovery_barrier_read(db_core::Connection& conn, const RezavovivRecoveryState& state,
                                                      const e2ee::WorkspaceKey& key) {
  if (auto verified = rezavoviv_recovery_barrier_verify(state, key); !verified)
    return std::unexpected(verified.error());
  auto stmt = detail::prepare_bound_sql(conn, "SELECT workspace_id, payload FROM e2ee_records WHERE id = ?",
                                        state.barrier_id);
  if (!stmt) return rezavoviv_fail(stmt.error());
  auto row = stmt->step();
  if (!row) return rezavoviv_fail(row.error());
  if (!*row) return false;
  return stmt->column_text_bytes(0) == state.workspace_id && stmt->column_text_bytes(1) == state.barrier_payload;
}

RezavovivResult<bool> rezavoviv_replica_is_empty(db_core::Connection& conn) {
  auto any = carried(detail::query_bool_sql(conn, "SELECT EXISTS(SELECT 1 FROM e2ee_records LIMIT 1)"));
  if (!any) return any;
  return !*any;
}

RezavovivResult<std::optional<std::string>> rezavoviv_resync_pending_load(db_core::Connection& conn) {
  auto text = detail::sync_state_read(conn, detail::kResyncPendingKey);
  if (!text || !*text) return text;
  auto generation = json::from_text<std::string>(**text);
  if (!generation) return rezavoviv_fail(Kind::invalid_projection);
  return std::optional<std::string>(std::move(*generation));
}

}  // namespace db_app
