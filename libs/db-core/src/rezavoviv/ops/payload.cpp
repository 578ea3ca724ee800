#include "db-core/rezavoviv/ops/payload.hpp"

#include <limits>

#include "db-core/rows.hpp"

namespace db_core::rezavoviv_ops {

using ::rezavoviv::RezavovivError;

namespace {

RezavovivError scan_error(const char* text) { return RezavovivError(storage::IoError{text, {}}); }

template <class T>
T saturating_add(T total, std::uint64_t add) {
  const auto max = std::numeric_limits<T>::max();
  return add > static_cast<std::uint64_t>(max - total) ? max : static_cast<T>(total + add);
}

Result<std::int64_t> send_checkpoint(Connection& conn) {
  auto statement = conn.prepare_cached(
      "SELECT COALESCE((SELECT CAST(value AS INTEGER) FROM rezavoviv_settings WHERE key = 'send_dbversion'), 0) "
      "AS checkpoint");
  if (!statement) return std::unexpected(RezavovivError(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(RezavovivError(row.error()));
  if (!*row) return std::unexpected(RezavovivError(Error::row_not_found()));
  auto value = ColumnReader(*statement).integer("checkpoint");
  if (!value) return std::unexpected(RezavovivError(value.error()));
  if (*value < 0) return std::unexpected(scan_error("rezavoviv send checkpoint is negative"));
  return *value;
}

struct ChunkRow {
  std::int64_t payload_size, rows, watermark, db_version_min;
  bool is_final;
};

std::expected<ChunkRow, Error> read_chunk(const Statement& row) {
  ColumnReader read(row);

  auto size = read.integer("payload_size");
  if (!size) return std::unexpected(size.error());
  auto rows = read.integer("rows");
  if (!rows) return std::unexpected(rows.error());
  auto watermark = read.integer("watermark_db_version");
  if (!watermark) return std::unexpected(watermark.error());
  auto is_final = read.integer("is_final");
  if (!is_final) return std::unexpected(is_final.error());
  auto minimum = read.integer("db_version_min");
  if (!minimum) return std::unexpected(minimum.error());
  return ChunkRow{*size, *rows, *watermark, *minimum, *is_final != 0};
}

PendingSendSummary summary_of(const PendingChunkScan& scan, bool partial) {
  return PendingSendSummary{.watermark_db_version = scan.watermark_db_version,
                            .start_db_version = scan.start_db_version,
                            .rows = scan.rows,
                            .bytes = scan.bytes,
                            .chunks = scan.chunks,
                            .complete = scan.complete,
                            .fits = scan.fits,
                            .partial = partial};
}

}  // namespace

Result<PendingChunkScan> rezavoviv_pending_payload_scan(Connection& conn, std::optional<std::int64_t> until_db_version,
                                                        const PendingPayloadLimits& limits) {
  auto checkpoint = send_checkpoint(conn);
  if (!checkpoint) return std::unexpected(checkpoint.error());
  auto statement = conn.prepare(
      "SELECT payload_size, rows, watermark_db_version, is_final, db_version_min\n"
      "FROM rezavoviv_payload_chunks\n"
      "WHERE until_db_version = ?\n"
      "LIMIT ?");
  if (!statement) return std::unexpected(RezavovivError(statement.error()));
  if (auto bound = statement->bind_int64(1, until_db_version.value_or(0)); !bound)
    return std::unexpected(RezavovivError(bound.error()));
  if (auto bound = statement->bind_int64(2, static_cast<std::int64_t>(limits.max_chunks) + 1); !bound)
    return std::unexpected(RezavovivError(bound.error()));

  PendingChunkScan scan;
  scan.start_db_version = *checkpoint;
  bool seen = false;
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(RezavovivError(more.error()));
    if (!*more) {
      if (seen) scan.complete = scan.fits = false;  // no final chunk
      break;
    }
    auto chunk = read_chunk(*statement);
    if (!chunk) return std::unexpected(RezavovivError(chunk.error()));
    seen = true;
    if (chunk->watermark < chunk->db_version_min || chunk->db_version_min <= *checkpoint)
      return std::unexpected(scan_error("rezavoviv pending payload scan returned an invalid version window"));
    if (!scan.first_db_version_min) scan.first_db_version_min = chunk->db_version_min;
    if (chunk->payload_size < 0)
      return std::unexpected(scan_error("rezavoviv pending payload scan returned a negative payload size"));
    if (chunk->rows < 0) return std::unexpected(scan_error("rezavoviv pending payload scan returned a negative row count"));
    scan.chunks = saturating_add<std::uint32_t>(scan.chunks, 1);
    scan.rows = saturating_add<std::uint64_t>(scan.rows, static_cast<std::uint64_t>(chunk->rows));
    scan.bytes = saturating_add<std::uint64_t>(scan.bytes, static_cast<std::uint64_t>(chunk->payload_size));
    scan.complete = chunk->is_final;
    if (!scan.watermark_db_version) {
      scan.watermark_db_version = chunk->watermark;
    } else if (*scan.watermark_db_version != chunk->watermark) {
      return std::unexpected(scan_error("rezavoviv pending payload scan returned inconsistent watermarks"));
    }
    if (scan.chunks > limits.max_chunks || scan.rows > limits.max_rows || scan.bytes > limits.max_bytes) {
      scan.fits = false;
      break;
    }
    if (chunk->is_final) break;
  }
  return scan;
}

Result<PendingSendSummary> measure_pending_payload(Connection& conn, const PendingPayloadLimits& limits) {
  if (limits.max_bytes == 0 || limits.max_rows == 0 || limits.max_chunks == 0)
    return std::unexpected(RezavovivError(RezavovivError::InvalidPendingPayloadLimits{}));
  auto first = rezavoviv_pending_payload_scan(conn, std::nullopt, limits);
  if (!first) return std::unexpected(first.error());
  if (first->fits) return summary_of(*first, false);
  if (!first->watermark_db_version || !first->first_db_version_min) return summary_of(*first, false);

  const std::int64_t low = *first->first_db_version_min;
  std::int64_t high = *first->watermark_db_version;
  for (;;) {
    if (high - low <= 0) {
      // One change version left: its rows cannot be split, so only the byte and chunk limits hold.
      const PendingPayloadLimits last_limits{.max_rows = std::numeric_limits<std::uint64_t>::max(),
                                             .max_bytes = limits.max_bytes,
                                             .max_chunks = limits.max_chunks};
      auto last = rezavoviv_pending_payload_scan(conn, low, last_limits);
      if (!last) return std::unexpected(last.error());
      if (last->fits && last->complete && last->chunks != 0) {
        const bool partial = last->watermark_db_version && *last->watermark_db_version < *first->watermark_db_version;
        return summary_of(*last, partial);
      }
      return summary_of(*first, false);
    }
    high = low + (high - low) / 2;
    auto range = rezavoviv_pending_payload_scan(conn, high, limits);
    if (!range) return std::unexpected(range.error());
    if (range->fits && range->chunks != 0) return summary_of(*range, true);
  }
}

async::Task<Result<PendingSendSummary>> rezavoviv_measure_pending_payload(PooledConnection& conn,
                                                                          InterruptHandle& handle) {
  co_return co_await run_armed(handle, conn, [](Connection& c) { return measure_pending_payload(c); });
}

async::Task<Result<PendingSendSummary>> rezavoviv_check_send_limit(PooledConnection& conn, InterruptHandle& handle) {
  auto summary = co_await rezavoviv_measure_pending_payload(conn, handle);
  if (!summary || summary->fits) co_return summary;
  co_return std::unexpected(RezavovivError(RezavovivError::OutboundPayloadTooLarge{
      .chunks = summary->chunks,
      .rows = summary->rows,
      .bytes = summary->bytes,
      .max_chunks = kSendLimits.max_chunks,
      .max_rows = kSendLimits.max_rows,
      .max_bytes = kSendLimits.max_bytes}));
}

}  // namespace db_core::rezavoviv_ops
