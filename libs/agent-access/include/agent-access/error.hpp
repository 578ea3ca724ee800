#pragma once
// The error of every agent meeting read. Its text is what the database commands answer:
// "<operation> failed: <database error>" or "<subject> not found".
#include <string>

#include <db-core/error.hpp>

namespace agent_access {

class AgentAccessError {
 public:
  // A failed read; `operation` names the step ("list meetings", "load meeting", "load transcript").
  static AgentAccessError database(std::string operation, const db_core::Error& error);
  // Nothing live answers `subject`.
  static AgentAccessError not_found(std::string subject);
  // The not-found of a meeting: "meeting '<id>' not found", the id exactly as asked for.
  static AgentAccessError meeting_not_found(const std::string& meeting_id);
  // A complete message, shown unchanged.
  static AgentAccessError message(std::string text) { return AgentAccessError(std::move(text)); }

  const std::string& to_string() const { return text_; }
  bool operator==(const AgentAccessError&) const = default;

 private:
  explicit AgentAccessError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace agent_access
