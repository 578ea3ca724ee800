#pragma once
// The replies of Speechmatics' jobs API: the job record (submit reply and the job of a status
// reply) with its errors and embedded transcript, and the "json-v2" transcript of tokens; and the
// mapping of a transcript to a file result (punctuation glued by its attaches_to hint, speaker
// labels as numbers).
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "tessarin-client/provider_records.hpp"
#include "tessarin-interface/batch.hpp"

namespace tessarin_client::speechmatics {

struct SpeechmaticsJobError {
  std::string message;
  bool operator==(const SpeechmaticsJobError&) const = default;
};
constexpr auto json_schema(json::tag<SpeechmaticsJobError>) {
  return json::record<SpeechmaticsJobError>("SpeechmaticsJobError",
                                            json::field("message", &SpeechmaticsJobError::message));
}

// One token: a word, punctuation or another type, with its alternatives (the first one counts).
struct SpeechmaticsResult {
  std::vector<SpeechmaticsAlternative> alternatives;
  std::optional<std::string> attaches_to;  // "previous", "next", "both"
  double start_time = 0;
  double end_time = 0;
  std::string type;  // "word", "punctuation"
};
constexpr auto json_schema(json::tag<SpeechmaticsResult>) {
  using R = SpeechmaticsResult;
  return json::record<R>("SpeechmaticsResult", json::field("alternatives", &R::alternatives).or_default(),
                         json::field("attaches_to", &R::attaches_to).or_default(),
                         json::field("start_time", &R::start_time).or_default(),
                         json::field("end_time", &R::end_time).or_default(), json::field("type", &R::type).or_default());
}

struct SpeechmaticsTranscript {
  std::vector<SpeechmaticsResult> results;  // in the order sent
};
constexpr auto json_schema(json::tag<SpeechmaticsTranscript>) {
  return json::record<SpeechmaticsTranscript>("SpeechmaticsTranscript",
                                              json::field("results", &SpeechmaticsTranscript::results).or_default());
}

struct SpeechmaticsJob {
  std::string id;
  std::string status;  // "done", "deleted", "expired", "rejected" are told apart
  std::vector<SpeechmaticsJobError> errors;
  std::optional<SpeechmaticsTranscript> json_v2;
};
constexpr auto json_schema(json::tag<SpeechmaticsJob>) {
  using R = SpeechmaticsJob;
  return json::record<R>("SpeechmaticsJob", json::field("id", &R::id), json::field("status", &R::status),
                         json::field("errors", &R::errors).or_default(), json::field("json-v2", &R::json_v2).or_default());
}

struct SpeechmaticsJobResponse {
  SpeechmaticsJob job;
};
constexpr auto json_schema(json::tag<SpeechmaticsJobResponse>) {
  return json::record<SpeechmaticsJobResponse>("SpeechmaticsJobResponse",
                                               json::field("job", &SpeechmaticsJobResponse::job));
}

// One channel, one alternative of confidence 1.0: the tokens' text joined by their hints, one word
// per "word" token; metadata {"provider":"speechmatics"}.
tessarin_interface::BatchResponse speechmatics_to_batch_response(SpeechmaticsTranscript transcript);

}  // namespace tessarin_client::speechmatics
