#pragma once
// Rows of a meeting's tables turned into the records of a Meeting. Each conversion consumes its row.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <db-app/session_ops.hpp>

#include "agent-access/records.hpp"

namespace agent_access {

// One row of `session_documents`, every column the meeting read selects.
struct DocumentRow {
  std::string id;
  std::string workspace_id;
  std::string session_id;
  std::string kind;
  std::string template_id;
  std::string title;
  std::string body_format;
  std::string body;
  std::string source_hash;
  std::string generation_metadata_json;
  std::int64_t sort_order = 0;
  std::string created_by;
  std::string updated_by;
  std::string created_at;
  std::string updated_at;
};

// One row of `action_items`, every column the meeting read selects.
struct ActionItemRow {
  std::string id;
  std::string workspace_id;
  std::string session_id;
  std::string source_type;
  std::string source_id;
  std::int64_t source_order = 0;
  std::string assignee_human_id;
  std::string status;
  std::string text;
  std::string body_json;
  std::string due_at;
  std::optional<std::string> completed_at;
  std::string created_by;
  std::string updated_by;
  std::string metadata_json;
  std::string created_at;
  std::string updated_at;
};

// The document with its body as markdown: a "prosemirror_json" body is parsed and rendered
// (tiptap::editor_doc_to_markdown), trailing white space removed; any other format, a body that is not
// JSON, or a failed rendering keeps the body as stored.
Document meeting_document_from_row(DocumentRow row);

// The documents of kind exactly "summary" or "template_output", in the given order.
std::vector<Document> summary_documents(std::vector<DocumentRow> rows);

ActionItem action_item_from_row(ActionItemRow row);
Participant participant_from_row(db_app::SessionParticipantRow row);

}  // namespace agent_access
