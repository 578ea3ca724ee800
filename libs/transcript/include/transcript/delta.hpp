#pragma once
// One change of the live transcript: the words finalized by it, the ids of earlier words it
// replaces, and the complete list of partial words after it. The live ingest returns it; the front
// end receives the same three lists under the name LiveTranscriptDelta.
#include <string>
#include <vector>

#include "json/json.hpp"
#include "transcript/words.hpp"

namespace transcript {

struct TranscriptDelta {
  std::vector<FinalizedWord> new_words;
  std::vector<std::string> replaced_ids;  // an id may also come back in new_words (final copy)
  std::vector<PartialWord> partials;
  bool operator==(const TranscriptDelta&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptDelta>) {
  return json::record<TranscriptDelta>("LiveTranscriptDelta",
                                       json::field("new_words", &TranscriptDelta::new_words),
                                       json::field("replaced_ids", &TranscriptDelta::replaced_ids),
                                       json::field("partials", &TranscriptDelta::partials));
}

using LiveTranscriptDelta = TranscriptDelta;

}  // namespace transcript
