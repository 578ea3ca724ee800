#include "agent-access/records.hpp"

#include <json/write.hpp>

namespace agent_access {

std::string write_meeting(Meeting meeting) { return json::to_text(meeting); }

std::string write_meeting_page(MeetingPage page) { return json::to_text(page); }

std::string write_transcript_page(TranscriptPage page) { return json::to_text(page); }

}  // namespace agent_access
