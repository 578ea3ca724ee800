#include "session-ingest/records.hpp"

#include <json/write.hpp>

namespace session_ingest {

std::string words_json(const std::vector<IngestWord>& words) { return json::to_text(words); }

std::string speaker_hints_json(const std::vector<IngestSpeakerHint>& hints) { return json::to_text(hints); }

}  // namespace session_ingest
