#include "agent-access/meeting_rows.hpp"

#include <base/utf8.hpp>
#include <tiptap/doc_to_markdown.hpp>

namespace agent_access {
namespace {

std::string markdown_of(const std::string& body_format, std::string body) {
  if (body_format != "prosemirror_json") return body;
  auto doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return body;
  auto rendered = tiptap::editor_doc_to_markdown(doc);
  if (!rendered) return body;
  const auto kept = base::trim_unicode_white_space(*rendered);
  // Only the end is trimmed: the text up to the end of what trimming both sides keeps.
  rendered->resize(kept.empty() ? 0 : static_cast<std::size_t>(kept.data() - rendered->data()) + kept.size());
  return std::move(*rendered);
}

}  // namespace

Document meeting_document_from_row(DocumentRow row) {
  return Document{std::move(row.id),    std::move(row.kind),
                  std::move(row.template_id), std::move(row.title),
                  markdown_of(row.body_format, std::move(row.body)),
                  row.sort_order,       std::move(row.created_at),
                  std::move(row.updated_at)};
}

std::vector<Document> summary_documents(std::vector<DocumentRow> rows) {
  std::vector<Document> out;
  for (auto& row : rows) {
    if (row.kind == "summary" || row.kind == "template_output") out.push_back(meeting_document_from_row(std::move(row)));
  }
  return out;
}

ActionItem action_item_from_row(ActionItemRow row) {
  return ActionItem{std::move(row.id),   std::move(row.assignee_human_id), std::move(row.status),
                    std::move(row.text), std::move(row.due_at),            std::move(row.completed_at)};
}

Participant participant_from_row(db_app::SessionParticipantRow row) {
  return Participant{std::move(row.human_id),        std::move(row.display_name), std::move(row.email),
                     std::move(row.role),            std::move(row.job_title),    std::move(row.organization_id),
                     std::move(row.organization_name)};
}

}  // namespace agent_access
