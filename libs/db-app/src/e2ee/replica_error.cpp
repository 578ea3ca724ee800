#include "db-app/e2ee/replica_error.hpp"

namespace db_app {

ReplicaError::Kind ReplicaError::kind() const {
  if (std::holds_alternative<db_core::Error>(value_)) return Kind::Database;
  if (std::holds_alternative<e2ee::E2eeError>(value_)) return Kind::Crypto;
  return std::get<Kind>(value_);
}

std::optional<e2ee::E2eeError> ReplicaError::crypto() const {
  if (const auto* e = std::get_if<e2ee::E2eeError>(&value_)) return *e;
  return std::nullopt;
}

std::string ReplicaError::to_string() const {
  switch (kind()) {
    case Kind::Database: return std::get<db_core::Error>(value_).to_string();
    case Kind::Crypto: return std::get<e2ee::E2eeError>(value_).to_string();
    case Kind::InvalidTableOrField: return "encrypted replica contains an invalid table or field";
    case Kind::UnsupportedValue: return "encrypted replica contains an unsupported SQLite value";
    case Kind::InvalidRow: return "encrypted replica contains an invalid row";
    case Kind::ApplyRowTooLarge: return "encrypted replica row exceeds the apply byte limit";
    case Kind::RepairRecordTooLarge: return "encrypted witness record exceeds the repair byte limit";
    case Kind::UploadBatchTooLarge: return "encrypted witness upload exceeds the batch byte limit";
    case Kind::Cancelled: return "encrypted replica operation was cancelled";
    case Kind::RollbackDetected: return "encrypted replica rollback was detected";
  }
  return {};
}

}  // namespace db_app
