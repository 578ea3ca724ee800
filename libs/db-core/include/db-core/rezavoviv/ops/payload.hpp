#pragma once
// The pending outbound payload: what the next send would post, measured from the chunk metadata of
// rezavoviv_payload_chunks against the send limits (4,096 rows, 32 MiB, 8 chunks). When the whole
// payload does not fit, the measurement looks for a lower range of change versions that does (a
// prefix, `partial`), halving from the first chunk's lowest version up to the watermark.
#include <cstdint>
#include <optional>

#include "async/core.hpp"
#include "db-core/pooled_connection.hpp"
#include "db-core/rezavoviv/interrupt.hpp"
#include "db-core/rezavoviv/ops/schema.hpp"

namespace db_core::rezavoviv_ops {

struct PendingPayloadLimits {
  std::uint64_t max_rows = 0;
  std::uint64_t max_bytes = 0;
  std::uint32_t max_chunks = 0;
};

inline constexpr PendingPayloadLimits kSendLimits{.max_rows = 4096, .max_bytes = 33554432, .max_chunks = 8};

struct PendingChunkScan {
  std::optional<std::int64_t> watermark_db_version;  // none without a chunk
  std::int64_t start_db_version = 0;                 // the send cursor at the scan
  std::uint64_t rows = 0;                            // totals saturate at their maximum
  std::uint64_t bytes = 0;
  std::uint32_t chunks = 0;
  bool complete = true;  // the last chunk read was final (true without a chunk)
  bool fits = true;      // a final chunk was reached within every limit (true without a chunk)
  std::optional<std::int64_t> first_db_version_min;

  bool operator==(const PendingChunkScan&) const = default;
};

// The measurement's result: the runtime sends up to `watermark_db_version`, or `start_db_version`
// without one.
struct PendingSendSummary {
  std::optional<std::int64_t> watermark_db_version;
  std::int64_t start_db_version = 0;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::uint32_t chunks = 0;
  bool complete = true;
  bool fits = true;
  bool partial = false;  // only a lower range of the pending versions: changes remain after sending it

  bool operator==(const PendingSendSummary&) const = default;
};

// One scan with `until_db_version` (0 when none); Io errors for inconsistent chunk rows.
Result<PendingChunkScan> rezavoviv_pending_payload_scan(Connection& conn, std::optional<std::int64_t> until_db_version,
                                                        const PendingPayloadLimits& limits);
// The whole measurement on the connection's worker (no arming).
Result<PendingSendSummary> measure_pending_payload(Connection& conn, const PendingPayloadLimits& limits = kSendLimits);
// The measurement, armed on `handle`.
async::Task<Result<PendingSendSummary>> rezavoviv_measure_pending_payload(PooledConnection& conn,
                                                                          InterruptHandle& handle);
// The measurement; a summary that does not fit is OutboundPayloadTooLarge with its counts.
async::Task<Result<PendingSendSummary>> rezavoviv_check_send_limit(PooledConnection& conn, InterruptHandle& handle);

}  // namespace db_core::rezavoviv_ops
