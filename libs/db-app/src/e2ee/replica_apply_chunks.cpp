// A chunked column (a transcript's words): complete only with a count record and every chunk below
// it; then decided chunk by chunk between local and received content, reassembled into the column,
// and its local state kept in chunk form only.
#include <e2ee/record.hpp>

#include "replica_apply_steps.hpp"
#include "statement_support.hpp"

namespace db_app::apply {

namespace {

std::vector<std::string> chunk_record_ids(const ChunkColumn& column) {
  std::vector<std::string> ids;
  if (column.count) ids.push_back(column.count->record_id);
  for (const auto& [index, record] : column.chunks) ids.push_back(record.record_id);
  return ids;
}

// The current value's elements in chunks of `size`; none for a value that is not an array's text.
std::vector<nlohmann::json> local_chunks(const std::optional<nlohmann::json>& current, std::size_t size) {
  std::vector<nlohmann::json> chunks;
  if (!current) return chunks;
  const auto array = replica_words_array(*current);
  if (!array) return chunks;
  const auto& elements = array->get_ref<const nlohmann::json::array_t&>();
  for (std::size_t start = 0; start < elements.size(); start += size) {
    const auto end = std::min(elements.size(), start + size);
    chunks.emplace_back(nlohmann::json::array_t(elements.begin() + static_cast<std::ptrdiff_t>(start),
                                                elements.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  return chunks;
}

}  // namespace

ReplicaResult<void> replica_chunk_column_apply(RowState& row, const std::string& column, const ChunkColumn& chunk_column) {
  auto& page = row.page;
  const auto& key = row.key;
  auto incomplete = [&] {
    const auto ids = chunk_record_ids(chunk_column);
    page.outcome.skipped_local_changes += ids.size();
    ++page.outcome.incomplete_chunk_columns;
    row.left_pending.insert(ids.begin(), ids.end());
    return ReplicaResult<void>();
  };
  if (!chunk_column.count) return incomplete();
  const auto counted = chunk_count_value(chunk_column.count->value);
  if (!counted) return replica_fail(ReplicaError::Kind::InvalidTableOrField);
  const std::uint64_t n = *counted;
  for (std::uint64_t k = 0; k < n; ++k)
    if (!chunk_column.chunks.contains(k)) return incomplete();

  const std::size_t chunk_size = e2ee_is_transcript_words_field(key.table_name, column).value_or(1);
  auto columns = page_columns(page, key.table_name);
  if (!columns) return std::unexpected(columns.error());
  auto current = replica_column_read(page.conn, row.route, key.table_name, key.row_id, column, *columns);
  if (!current) return std::unexpected(current.error());
  const auto locals = local_chunks(*current, chunk_size);

  std::optional<std::optional<std::int64_t>> dirty_time;
  std::string device_writer;
  nlohmann::json::array_t assembled;
  std::vector<const FieldRecord*> to_record;
  bool republish = false;
  for (std::uint64_t k = 0; k < n; ++k) {
    const FieldRecord& received = chunk_column.chunks.at(k);
    const auto state = row.states.find(received.record_id);
    const nlohmann::json* local = k < locals.size() ? &locals[static_cast<std::size_t>(k)] : nullptr;
    bool take = !local || state == row.states.end() || row.recreated;
    if (!take) {
      const auto& s = state->second;
      const auto r = clamp_signed(received.edited_at_ms);
      const bool unchanged = replica_value_tag_matches(row.ring, key.table_name, key.row_id, received.field_name, false,
                                                       *local, s.value_tag);
      if (unchanged) {
        // The local chunk is what was last recorded: ties of time and writer go to the received chunk.
        take = !r || !s.edited_at_ms || s.payload_hash == received.payload_hash || *r > *s.edited_at_ms ||
               (*r == *s.edited_at_ms && received.writer_id >= s.writer_id);
        if (!take) {
          if (received.revision > static_cast<std::uint64_t>(kSignedMax))
            return replica_fail(ReplicaError::Kind::InvalidRow);
          if (auto b = replica_local_state_bump_revision(page.conn, received.record_id,
                                                         static_cast<std::int64_t>(received.revision));
              !b)
            return std::unexpected(b.error());
        }
      } else if (s.payload_hash != received.payload_hash) {
        // Edited locally since it was recorded: the local edit wins ties and unknown times.
        if (!dirty_time) {
          auto time = replica_dirty_edit_time(page.conn, key.workspace_id, key.table_name, key.row_id);
          if (!time) return std::unexpected(time.error());
          auto writer = replica_writer_id(page.conn);
          if (!writer) return std::unexpected(writer.error());
          dirty_time = *time;
          device_writer = std::move(*writer);
        }
        const auto& d = *dirty_time;
        take = r && d && (*r > *d || (*r == *d && received.writer_id > device_writer));
      }
    }
    const auto& elements = take ? (received.value.is_array() ? received.value : nlohmann::json::array())
                                : *local;
    for (const auto& element : elements) assembled.push_back(element);
    if (take) {
      if (state == row.states.end() || state->second.payload_hash != received.payload_hash) to_record.push_back(&received);
    } else {
      republish = true;
    }
  }

  const nlohmann::json value(nlohmann::json(std::move(assembled)).dump());
  if (!*current || **current != value)
    if (auto r = replica_column_write(page.conn, row.route, key.table_name, key.row_id, column, value, *columns); !r)
      return r;
  if (row.current) row.current->columns.erase(column);

  auto record_state = [&](const FieldRecord& record) -> ReplicaResult<void> {
    const auto* entry = row.ring.find(record.key_id);
    if (!entry) return replica_fail(ReplicaError::Kind::InvalidRow);
    auto state = replica_local_state_from_record(*entry, key, record);
    if (auto r = replica_local_state_insert(page.conn, state); !r) return r;
    row.states.insert_or_assign(state.record_id, std::move(state));
    ++page.outcome.applied_fields;
    return {};
  };
  for (const auto* record : to_record)
    if (auto r = record_state(*record); !r) return r;
  const auto& count = *chunk_column.count;
  if (auto s = row.states.find(count.record_id); s == row.states.end() || s->second.payload_hash != count.payload_hash)
    if (auto r = record_state(count); !r) return r;

  // The column's local state is its chunk form below n and the count, nothing else.
  for (auto it = row.states.begin(); it != row.states.end();) {
    const auto chunk = replica_chunked_field_parse(key.table_name, it->second.field_name);
    const bool stale = chunk.form == ChunkedField::Form::index && it->second.field_name.starts_with(column) &&
                       chunk.index >= n;
    if (!stale) {
      ++it;
      continue;
    }
    if (auto r = detail::execute_bound(page.conn, "DELETE FROM e2ee_local_state WHERE record_id = ?", it->first); !r)
      return std::unexpected(r.error());
    it = row.states.erase(it);
  }
  if (auto r = detail::execute_bound(page.conn,
                                     "DELETE FROM e2ee_local_state WHERE workspace_id = ? AND table_name = ? "
                                     "AND row_id = ? AND field_name = ?",
                                     key.workspace_id, key.table_name, key.row_id, column);
      !r)
    return std::unexpected(r.error());
  std::erase_if(row.states, [&](const auto& entry) {
    return entry.second.field_name == column && entry.second.row_id == key.row_id;
  });
  if (republish) row.republish = true;
  return {};
}

}  // namespace db_app::apply
