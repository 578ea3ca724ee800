#include "db-sync/witness/error.hpp"

namespace db_sync {

WitnessError witness_cancelled_error() { return {WitnessError::Kind::Interrupted, "E2EE witness request cancelled"}; }

WitnessError witness_request_error(const http::Error& cause) {
  return {WitnessError::Kind::Other, "E2EE witness request failed: " + cause.to_string()};
}

WitnessError witness_state_error(const db_app::ReplicaError& cause) {
  if (cause.kind() == db_app::ReplicaError::Kind::Cancelled) return witness_cancelled_error();
  return {WitnessError::Kind::Other, "E2EE witness state failed: " + cause.to_string()};
}

WitnessError witness_rollback_error() {
  return {WitnessError::Kind::Other, "E2EE freshness witness rollback was detected"};
}

WitnessResult<void> witness_check_cancelled(const CancelSignal& signal) {
  if (signal.is_cancelled()) return std::unexpected(witness_cancelled_error());
  return {};
}

}  // namespace db_sync
