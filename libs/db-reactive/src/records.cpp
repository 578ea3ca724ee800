#include "db-reactive/records.hpp"

namespace db_reactive {

const TargetSet& DependencyAnalysis::targets() const {
  static const TargetSet none;
  const auto* reactive = std::get_if<Reactive>(&value);
  return reactive ? reactive->targets : none;
}

std::string LiveQueryError::to_string() const {
  if (const auto* missing = std::get_if<SubscriptionNotFound>(&value_)) return "subscription not found: " + missing->id;
  return "failed to send query event: " + std::get<SendFailed>(value_).reason;
}

}  // namespace db_reactive
