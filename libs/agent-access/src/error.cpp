#include "agent-access/error.hpp"

namespace agent_access {

AgentAccessError AgentAccessError::database(std::string operation, const db_core::Error& error) {
  return AgentAccessError(std::move(operation) + " failed: " + error.to_string());
}

AgentAccessError AgentAccessError::not_found(std::string subject) {
  return AgentAccessError(std::move(subject) + " not found");
}

AgentAccessError AgentAccessError::meeting_not_found(const std::string& meeting_id) {
  return not_found("meeting '" + meeting_id + "'");
}

}  // namespace agent_access
