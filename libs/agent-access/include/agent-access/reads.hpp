#pragma once
// The agent meeting reads over the application database's pool. They only read, each statement on a
// connection of its own and outside any transaction; nothing is kept between calls. A locked meeting
// (`sessions.locked` not 0) is listed but never read in detail: get and transcript answer not found.
#include <expected>

#include <async/core.hpp>
#include <db-core/db.hpp>

#include "agent-access/error.hpp"
#include "agent-access/records.hpp"

namespace agent_access {

template <class T>
using AgentResult = std::expected<T, AgentAccessError>;

inline constexpr std::uint32_t kDefaultMeetingPageSize = 20;
inline constexpr std::uint32_t kLargestMeetingPageSize = 200;

// Live meetings, newest first (start time, else creation time; then creation time, then id, all
// descending); `query` (trimmed, ignored when blank) is a plain ASCII-case-insensitive substring of
// the title or the id; `series_id` matches exactly. `total` stays null: one row past the page tells
// whether `next_offset` is set.
async::Task<AgentResult<MeetingPage>> agent_list_meetings(db_core::Db db, ListMeetingsInput input);

// The live meetings of the given meeting's series (its stored series id trimmed), the meeting itself
// included. A meeting outside any series answers an empty page with `total` 0.
async::Task<AgentResult<MeetingPage>> agent_get_recurring_meeting_history(db_core::Db db,
                                                                          GetRecurringMeetingHistoryInput input);

// The meeting with its note (the note document whose id is the meeting's, else the earliest), its
// summaries, participants (not excluded ones) and action items, read by five statements at once.
async::Task<AgentResult<Meeting>> agent_get_meeting(db_core::Db db, GetMeetingInput input);

// One page of the words of the meeting's live transcripts (by start time, creation time, id).
async::Task<AgentResult<TranscriptPage>> agent_get_meeting_transcript(db_core::Db db, GetMeetingTranscriptInput input);

}  // namespace agent_access
