// Concurrent edits of one field: the received value against the local one, decided by edit time and
// writer id, the losing value kept in `e2ee_field_conflicts`; a note body edited on both sides is
// merged block by block against the version last applied.
#include <algorithm>
#include <array>

#include <e2ee/record.hpp>
#include <tiptap/merge.hpp>

#include "replica_apply_steps.hpp"
#include "statement_support.hpp"

namespace db_app::apply {

namespace {

#define BV_CONFLICT_CHECK(row)                                                              \
  do {                                                                                      \
    if (!(row).page.context.checkpoint()) return replica_rollback_cancelled((row).page.conn); \
  } while (false)

struct FieldConflict {
  std::optional<std::int64_t> edited_at_ms;
  std::string id;
  std::string field_name;
  std::string writer_id;
  const nlohmann::json* value = nullptr;
  std::int64_t revision = 0;
  bool lost_side_remote = false;
};

// True when a row was inserted; false when this lost version is recorded already.
ReplicaResult<bool> replica_conflict_insert(db_core::Connection& conn, const RowKey& row, const FieldConflict& conflict) {
  std::string value_json;
  try {
    value_json = conflict.value->dump();
  } catch (const nlohmann::json::exception&) {
    return replica_fail(ReplicaError::Kind::UnsupportedValue);
  }
  auto inserted = detail::execute_bound(
      conn,
      "INSERT INTO e2ee_field_conflicts (id, workspace_id, table_name, row_id, field_name, lost_side, writer_id, "
      "revision, edited_at_ms, value_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO NOTHING",
      conflict.id, row.workspace_id, row.table_name, row.row_id, conflict.field_name,
      std::string_view(conflict.lost_side_remote ? "remote" : "local"), conflict.writer_id, conflict.revision,
      conflict.edited_at_ms, value_json);
  if (!inserted) return std::unexpected(inserted.error());
  return *inserted != 0;
}

}  // namespace

bool conflict_recordable_field(std::string_view field) {
  static constexpr std::array<std::string_view, 6> kBookkeeping = {"created_at", "updated_at", "created_by",
                                                                   "updated_by", "deleted_at", "content_version"};
  if (field.find('#') != std::string_view::npos) return false;
  return std::find(kBookkeeping.begin(), kBookkeeping.end(), field) == kBookkeeping.end();
}

std::optional<DocumentMerge> replica_document_merge(const e2ee::WorkspaceKeyRing& ring, std::string_view workspace_id,
                                                    std::string_view table, std::string_view field,
                                                    const ReplicaLocalState& local, std::string_view base_payload,
                                                    const nlohmann::json& local_value,
                                                    const nlohmann::json& received_value, bool local_wins) {
  if (table != "session_documents" || field != "body" || base_payload.empty()) return std::nullopt;
  if (!local_value.is_string() || !received_value.is_string()) return std::nullopt;
  auto base_record = e2ee::e2ee_open_with_ring(ring, workspace_id, local.record_id, base_payload);
  if (!base_record || !base_record->value.is_string()) return std::nullopt;
  auto merged = tiptap::merge_editor_doc_texts(base_record->value.get_ref<const std::string&>(),
                                               local_value.get_ref<const std::string&>(),
                                               received_value.get_ref<const std::string&>(), !local_wins);
  if (!merged) return std::nullopt;
  return DocumentMerge{nlohmann::json(std::move(merged->merged)), merged->conflicts != 0};
}

ReplicaResult<FieldDecision> replica_decide_field(RowState& row, const FieldRecord& record,
                                                  const ReplicaLocalState& local,
                                                  std::optional<nlohmann::json>& override_value) {
  auto& page = row.page;
  const auto& key = row.key;
  auto leave_pending = [&] {
    ++page.outcome.skipped_local_changes;
    row.left_pending.insert(record.record_id);
    return FieldDecision::leave_pending;
  };
  auto current = row_field_value(row, record.field_name);
  if (!current) return std::unexpected(current.error());
  BV_CONFLICT_CHECK(row);
  if (!*current) return leave_pending();
  const nlohmann::json& local_value = **current;
  const auto received_time = clamp_signed(record.edited_at_ms);
  const bool recordable = conflict_recordable_field(record.field_name);
  const bool revision_storable = record.revision <= static_cast<std::uint64_t>(kSignedMax);
  auto record_remote_loss = [&]() -> ReplicaResult<void> {
    if (!recordable) return {};
    if (!revision_storable) return replica_fail(ReplicaError::Kind::InvalidRow);
    auto inserted = replica_conflict_insert(
        page.conn, key,
        {received_time, record.record_id + ":" + record.payload_hash, record.field_name, record.writer_id, &record.value,
         static_cast<std::int64_t>(record.revision), true});
    if (!inserted) return std::unexpected(inserted.error());
    BV_CONFLICT_CHECK(row);
    page.outcome.recorded_conflicts += *inserted ? 1 : 0;
    return {};
  };

  const bool unchanged = replica_value_tag_matches(row.ring, key.table_name, key.row_id, record.field_name, false,
                                                   local_value, local.value_tag, &row.tags);
  if (unchanged) {
    // The local value is what this device last applied or published: ties go to the received value.
    bool received_wins = true;
    if (received_time && local.edited_at_ms) {
      if (*received_time != *local.edited_at_ms)
        received_wins = *received_time > *local.edited_at_ms;
      else
        received_wins = record.writer_id >= local.writer_id;
    }
    if (received_wins) return FieldDecision::apply;
    if (!revision_storable) return replica_fail(ReplicaError::Kind::InvalidRow);
    if (auto r = record_remote_loss(); !r) return std::unexpected(r.error());
    if (auto r = replica_local_state_bump_revision(page.conn, record.record_id, static_cast<std::int64_t>(record.revision)); !r)
      return std::unexpected(r.error());
    BV_CONFLICT_CHECK(row);
    if (auto r = replica_dirty_upsert(page.conn, key.workspace_id, key.table_name, key.row_id); !r)
      return std::unexpected(r.error());
    BV_CONFLICT_CHECK(row);
    return FieldDecision::keep_local;
  }

  // An unpublished local edit: it wins ties, and wins whenever either time is unknown.
  auto dirty_time = replica_dirty_edit_time(page.conn, key.workspace_id, key.table_name, key.row_id);
  if (!dirty_time) return std::unexpected(dirty_time.error());
  BV_CONFLICT_CHECK(row);
  auto writer = replica_writer_id(page.conn);
  if (!writer) return std::unexpected(writer.error());
  BV_CONFLICT_CHECK(row);
  const bool received_wins = received_time && *dirty_time &&
                             (*received_time > **dirty_time || (*received_time == **dirty_time && record.writer_id > *writer));
  std::string base_payload = local.payload;
  if (base_payload.empty() && key.table_name == "session_documents" && record.field_name == "body") {
    auto read = local_state_payload(page.conn, local.record_id);
    if (!read) return std::unexpected(read.error());
    BV_CONFLICT_CHECK(row);
    base_payload = std::move(*read);
  }
  auto merge = replica_document_merge(row.ring, key.workspace_id, key.table_name, record.field_name, local,
                                      base_payload, local_value, record.value, !received_wins);
  if (merge) override_value = std::move(merge->value);
  if (merge && !merge->has_conflicts) return FieldDecision::apply;
  if (received_wins) {
    if (recordable) {
      const auto tag = row.tags.tag(row.ring.current, key.table_name, key.row_id, record.field_name, false, local_value);
      auto inserted = replica_conflict_insert(page.conn, key,
                                              {*dirty_time, record.record_id + ":local:" + tag, record.field_name,
                                               *writer, &local_value, local.revision, false});
      if (!inserted) return std::unexpected(inserted.error());
      BV_CONFLICT_CHECK(row);
      page.outcome.recorded_conflicts += *inserted ? 1 : 0;
    }
    return FieldDecision::apply;
  }
  if (auto r = record_remote_loss(); !r) return std::unexpected(r.error());
  if (override_value) return FieldDecision::apply;
  return leave_pending();
}

}  // namespace db_app::apply
