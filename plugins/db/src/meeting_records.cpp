#include "db-plugin/meeting_records.hpp"

#include <json/write.hpp>

namespace db_plugin {

std::string write_meeting(Meeting meeting) { return json::to_text(meeting); }

std::string write_meeting_page(MeetingPage page) { return json::to_text(page); }

std::string write_transcript_page(TranscriptPage page) { return json::to_text(page); }

}  // namespace db_plugin
