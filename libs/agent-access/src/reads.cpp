#include "agent-access/reads.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <async/task.hpp>
#include <base/utf8.hpp>
#include <db-app/session_ops.hpp>
#include <db-core/rows.hpp>

#include "agent-access/meeting_rows.hpp"
#include "agent-access/transcript_page.hpp"
#include "paging.hpp"

namespace agent_access {
namespace {

using db_core::ColumnReader;

template <class T>
using DbResult = std::expected<T, db_core::Error>;

// Reads the named text columns of the current row into the given fields; the first failure is the row's.
DbResult<void> read_texts(const ColumnReader& read,
                          std::initializer_list<std::pair<std::string_view, std::string*>> columns) {
  for (const auto& [name, field] : columns) {
    auto value = read.text(name);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = std::move(*value);
  }
  return {};
}

// ---- listing

constexpr std::string_view kListSelect =
    "\n    SELECT id, title, kind, status, created_at, updated_at, started_at, ended_at, series_id\n"
    "    FROM sessions\n WHERE deleted_at IS NULL";
constexpr std::string_view kListSearch = " AND (instr(lower(title), lower(?)) > 0 OR instr(lower(id), lower(?)) > 0)";
constexpr std::string_view kListSeries = " AND series_id = ?";
constexpr std::string_view kListOrder =
    " ORDER BY COALESCE(NULLIF(started_at, ''), created_at) DESC, created_at DESC, id DESC LIMIT ? OFFSET ?";

DbResult<MeetingListItem> read_list_item(const db_core::Statement& row) {
  ColumnReader read(row);
  MeetingListItem item;
  auto done = read_texts(read, {{"id", &item.id},
                                {"title", &item.title},
                                {"kind", &item.kind},
                                {"status", &item.status},
                                {"created_at", &item.created_at},
                                {"updated_at", &item.updated_at},
                                {"started_at", &item.started_at},
                                {"ended_at", &item.ended_at},
                                {"series_id", &item.series_id}});
  if (!done) return std::unexpected(std::move(done.error()));
  return item;
}

struct ListQuery {
  std::optional<std::string> search;  // trimmed, never empty
  std::optional<std::string> series_id;
  std::uint32_t page_size = kDefaultMeetingPageSize;
  std::uint32_t offset = 0;
};

// Up to page size + 1 rows of the list: the extra one only tells that more follow.
DbResult<std::vector<MeetingListItem>> list_rows(db_core::Connection& conn, const ListQuery& query) {
  std::string sql(kListSelect);
  if (query.search) sql += kListSearch;
  if (query.series_id) sql += kListSeries;
  sql += kListOrder;
  auto statement = conn.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  int index = 0;
  auto bind_all = [&]() -> DbResult<void> {
    if (query.search) {
      if (auto bound = statement->bind_text(++index, *query.search); !bound) return bound;
      if (auto bound = statement->bind_text(++index, *query.search); !bound) return bound;
    }
    if (query.series_id) {
      if (auto bound = statement->bind_text(++index, *query.series_id); !bound) return bound;
    }
    if (auto bound = statement->bind_int64(++index, std::int64_t{query.page_size} + 1); !bound) return bound;
    return statement->bind_int64(++index, query.offset);
  };
  if (auto bound = bind_all(); !bound) return std::unexpected(std::move(bound.error()));
  return db_core::collect_rows<MeetingListItem>(std::move(*statement), read_list_item);
}

async::Task<AgentResult<MeetingPage>> list_page(db_core::Db db, ListQuery query) {
  // Lambdas are named before they reach a coroutine: GCC 12 destroys a temporary one there twice.
  auto read = [query](db_core::Connection& conn) { return list_rows(conn, query); };
  auto rows = co_await db.run(read);
  if (!rows) co_return std::unexpected(AgentAccessError::database("list meetings", rows.error()));
  const bool more = rows->size() > query.page_size;
  if (more) rows->resize(query.page_size);
  const std::uint64_t returned = rows->size();
  std::optional<std::uint32_t> next;
  if (more) next = offset_after(query.offset, returned);
  co_return MeetingPage{std::move(*rows), Pagination{query.offset, query.page_size, returned, std::nullopt, next}};
}

async::Task<AgentResult<std::optional<db_app::SessionRow>>> load_session(const db_core::Db& db,
                                                                         const std::string& meeting_id) {
  auto read = [id = meeting_id](db_core::Connection& conn) { return db_app::load_session_row(conn, id); };
  auto row = co_await db.run(read);
  if (!row) co_return std::unexpected(AgentAccessError::database("load meeting", row.error()));
  co_return std::move(*row);
}

// ---- detail

constexpr std::string_view kDocumentSelect =
    "\n    SELECT document.id, document.workspace_id, document.session_id, document.kind,\n"
    "           document.template_id, document.title, document.body_format, document.body,\n"
    "           document.source_hash, document.generation_metadata_json, document.sort_order,\n"
    "           document.created_by, document.updated_by, document.created_at, document.updated_at\n"
    "    FROM session_documents AS document\n"
    "    JOIN sessions AS session ON session.id = document.session_id AND session.deleted_at IS NULL\n";

const std::string kNoteQuery = std::string(kDocumentSelect) +
                               " WHERE document.session_id = ? AND document.kind = 'note' AND document.deleted_at IS NULL\n"
                               "          ORDER BY CASE WHEN document.id = ? THEN 0 ELSE 1 END, document.created_at, "
                               "document.id LIMIT 1";
const std::string kDocumentsQuery = std::string(kDocumentSelect) +
                                    " WHERE document.session_id = ? AND document.deleted_at IS NULL\n"
                                    "          ORDER BY document.sort_order, document.created_at, document.id";

constexpr std::string_view kActionItemsQuery =
    "\n    SELECT action_item.id, action_item.workspace_id, action_item.session_id,\n"
    "           action_item.source_type, action_item.source_id, action_item.source_order,\n"
    "           action_item.assignee_human_id, action_item.status, action_item.text,\n"
    "           action_item.body_json, action_item.due_at, action_item.completed_at,\n"
    "           action_item.created_by, action_item.updated_by, action_item.metadata_json,\n"
    "           action_item.created_at, action_item.updated_at\n"
    "    FROM action_items AS action_item\n"
    "    JOIN sessions AS session ON session.id = action_item.session_id AND session.deleted_at IS NULL\n"
    " WHERE action_item.session_id = ? AND action_item.deleted_at IS NULL\n"
    "          ORDER BY action_item.source_order, action_item.created_at, action_item.id";

DbResult<DocumentRow> read_document(const db_core::Statement& row) {
  ColumnReader read(row);
  DocumentRow out;
  auto done = read_texts(read, {{"id", &out.id},
                                {"workspace_id", &out.workspace_id},
                                {"session_id", &out.session_id},
                                {"kind", &out.kind},
                                {"template_id", &out.template_id},
                                {"title", &out.title},
                                {"body_format", &out.body_format},
                                {"body", &out.body},
                                {"source_hash", &out.source_hash},
                                {"generation_metadata_json", &out.generation_metadata_json},
                                {"created_by", &out.created_by},
                                {"updated_by", &out.updated_by},
                                {"created_at", &out.created_at},
                                {"updated_at", &out.updated_at}});
  if (!done) return std::unexpected(std::move(done.error()));
  auto sort_order = read.integer("sort_order");
  if (!sort_order) return std::unexpected(std::move(sort_order.error()));
  out.sort_order = *sort_order;
  return out;
}

DbResult<ActionItemRow> read_action_item(const db_core::Statement& row) {
  ColumnReader read(row);
  ActionItemRow out;
  auto done = read_texts(read, {{"id", &out.id},
                                {"workspace_id", &out.workspace_id},
                                {"session_id", &out.session_id},
                                {"source_type", &out.source_type},
                                {"source_id", &out.source_id},
                                {"assignee_human_id", &out.assignee_human_id},
                                {"status", &out.status},
                                {"text", &out.text},
                                {"body_json", &out.body_json},
                                {"due_at", &out.due_at},
                                {"created_by", &out.created_by},
                                {"updated_by", &out.updated_by},
                                {"metadata_json", &out.metadata_json},
                                {"created_at", &out.created_at},
                                {"updated_at", &out.updated_at}});
  if (!done) return std::unexpected(std::move(done.error()));
  auto source_order = read.integer("source_order");
  if (!source_order) return std::unexpected(std::move(source_order.error()));
  out.source_order = *source_order;
  auto completed_at = read.optional_text("completed_at");
  if (!completed_at) return std::unexpected(std::move(completed_at.error()));
  out.completed_at = std::move(*completed_at);
  return out;
}

// Waits for a spawned read; a read that ended without an answer (cancelled, panicked) is a failed one.
template <class T>
async::Task<DbResult<T>> joined(async::JoinHandle<DbResult<T>>& handle) {
  auto outcome = co_await handle.join();
  if (!outcome) co_return std::unexpected(db_core::Error::worker_crashed());
  co_return std::move(*outcome);
}

// ---- transcript

constexpr std::string_view kTranscriptsQuery =
    "\n    SELECT transcript.id, transcript.words_json\n"
    "    FROM transcripts AS transcript\n"
    "    JOIN sessions AS session ON session.id = transcript.session_id AND session.deleted_at IS NULL\n"
    " WHERE transcript.session_id = ? AND transcript.deleted_at IS NULL\n"
    "          ORDER BY transcript.started_at_ms, transcript.created_at, transcript.id";

DbResult<TranscriptWords> read_transcript(const db_core::Statement& row) {
  ColumnReader read(row);
  auto id = read.text("id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto words = read.text("words_json");
  if (!words) return std::unexpected(std::move(words.error()));
  return TranscriptWords{std::move(*id), parse_stored_words(*words)};
}

}  // namespace

async::Task<AgentResult<MeetingPage>> agent_list_meetings(db_core::Db db, ListMeetingsInput input) {
  ListQuery query;
  if (input.query) {
    auto trimmed = base::trim_unicode_white_space(*input.query);
    if (!trimmed.empty()) query.search = std::string(trimmed);
  }
  query.series_id = std::move(input.series_id);
  query.page_size = bounded_page_size(input.limit, kDefaultMeetingPageSize, kLargestMeetingPageSize);
  query.offset = input.offset.value_or(0);
  co_return co_await list_page(std::move(db), std::move(query));
}

async::Task<AgentResult<MeetingPage>> agent_get_recurring_meeting_history(db_core::Db db,
                                                                          GetRecurringMeetingHistoryInput input) {
  auto session = co_await load_session(db, input.meeting_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  if (!*session) co_return std::unexpected(AgentAccessError::meeting_not_found(input.meeting_id));
  const auto series = base::trim_unicode_white_space((*session)->series_id);
  ListQuery query;
  query.page_size = bounded_page_size(input.limit, kDefaultMeetingPageSize, kLargestMeetingPageSize);
  query.offset = input.offset.value_or(0);
  if (series.empty()) co_return MeetingPage{{}, Pagination{query.offset, query.page_size, 0, 0, std::nullopt}};
  query.series_id = std::string(series);
  co_return co_await list_page(std::move(db), std::move(query));
}

async::Task<AgentResult<Meeting>> agent_get_meeting(db_core::Db db, GetMeetingInput input) {
  const std::string id = input.meeting_id;
  // Five reads at once, each on its own pooled connection; a handle dropped on an early return cancels
  // its read.
  auto read_session = [id](db_core::Connection& conn) { return db_app::load_session_row(conn, id); };
  auto read_note = [id](db_core::Connection& conn) -> DbResult<std::optional<DocumentRow>> {
    auto statement = db_core::prepare_bound(conn, kNoteQuery, {id, id});
    if (!statement) return std::unexpected(std::move(statement.error()));
    return db_core::first_row<DocumentRow>(std::move(*statement), read_document);
  };
  auto read_documents = [id](db_core::Connection& conn) -> DbResult<std::vector<DocumentRow>> {
    auto statement = db_core::prepare_bound(conn, kDocumentsQuery, {id});
    if (!statement) return std::unexpected(std::move(statement.error()));
    return db_core::collect_rows<DocumentRow>(std::move(*statement), read_document);
  };
  auto read_participants = [id](db_core::Connection& conn) { return db_app::participants_lookup(conn, id); };
  auto read_action_items = [id](db_core::Connection& conn) -> DbResult<std::vector<ActionItemRow>> {
    auto statement = db_core::prepare_bound(conn, kActionItemsQuery, {id});
    if (!statement) return std::unexpected(std::move(statement.error()));
    return db_core::collect_rows<ActionItemRow>(std::move(*statement), read_action_item);
  };
  auto session = async::spawn(db.run(read_session));
  auto note = async::spawn(db.run(read_note));
  auto documents = async::spawn(db.run(read_documents));
  auto participants = async::spawn(db.run(read_participants));
  auto action_items = async::spawn(db.run(read_action_items));

  auto failed = [](const db_core::Error& error) { return AgentAccessError::database("load meeting", error); };
  auto session_row = co_await joined(session);
  if (!session_row) co_return std::unexpected(failed(session_row.error()));
  auto note_row = co_await joined(note);
  if (!note_row) co_return std::unexpected(failed(note_row.error()));
  auto document_rows = co_await joined(documents);
  if (!document_rows) co_return std::unexpected(failed(document_rows.error()));
  auto participant_rows = co_await joined(participants);
  if (!participant_rows) co_return std::unexpected(failed(participant_rows.error()));
  auto action_item_rows = co_await joined(action_items);
  if (!action_item_rows) co_return std::unexpected(failed(action_item_rows.error()));

  // A locked meeting is answered as a missing one: nothing read of it leaves here.
  if (!*session_row || (*session_row)->locked != 0) co_return std::unexpected(AgentAccessError::meeting_not_found(id));
  auto& row = **session_row;
  Meeting meeting{std::move(row.id),         std::move(row.title),     std::move(row.kind),
                  std::move(row.status),     std::move(row.created_at), std::move(row.updated_at),
                  std::move(row.started_at), std::move(row.ended_at),  std::move(row.timezone),
                  std::move(row.language),   std::move(row.series_id)};
  if (*note_row) meeting.note = meeting_document_from_row(std::move(**note_row));
  meeting.summaries = summary_documents(std::move(*document_rows));
  for (auto& participant : *participant_rows) meeting.participants.push_back(participant_from_row(std::move(participant)));
  for (auto& item : *action_item_rows) meeting.action_items.push_back(action_item_from_row(std::move(item)));
  co_return meeting;
}

async::Task<AgentResult<TranscriptPage>> agent_get_meeting_transcript(db_core::Db db, GetMeetingTranscriptInput input) {
  auto session = co_await load_session(db, input.meeting_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // No word of a locked meeting is read.
  if (!*session || (*session)->locked != 0) co_return std::unexpected(AgentAccessError::meeting_not_found(input.meeting_id));
  auto read = [id = input.meeting_id](db_core::Connection& conn) -> DbResult<std::vector<TranscriptWords>> {
    auto statement = db_core::prepare_bound(conn, kTranscriptsQuery, {id});
    if (!statement) return std::unexpected(std::move(statement.error()));
    return db_core::collect_rows<TranscriptWords>(std::move(*statement), read_transcript);
  };
  auto transcripts = co_await db.run(read);
  if (!transcripts) co_return std::unexpected(AgentAccessError::database("load transcript", transcripts.error()));
  co_return build_transcript_page(std::move(input.meeting_id), std::move(*transcripts), input.offset.value_or(0),
                                  input.limit.value_or(kDefaultTranscriptPageSize));
}

}  // namespace agent_access
