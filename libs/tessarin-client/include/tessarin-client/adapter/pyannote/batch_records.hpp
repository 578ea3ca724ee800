#pragma once
// pyannote's media and diarization job API: the request bodies, the replies (upload location, created
// job, job state with its output: both diarizations and the transcription by turn and by word), and
// the mapping of a succeeded job to a file result.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "tessarin-interface/batch.hpp"

namespace tessarin_client::pyannote {

// ---- request bodies ----

struct PyannoteMediaRequest {
  std::string url;  // the media key
};
constexpr auto json_schema(json::tag<PyannoteMediaRequest>) {
  return json::record<PyannoteMediaRequest>("PyannoteMediaRequest", json::field("url", &PyannoteMediaRequest::url));
}

enum class PyannoteModel { precision_2, community_1 };
constexpr auto json_schema(json::tag<PyannoteModel>) {
  return json::string_enum<PyannoteModel>(
      {{"precision-2", PyannoteModel::precision_2}, {"community-1", PyannoteModel::community_1}});
}

enum class PyannoteTranscriptionModel { parakeet_tdt_0_6b_v3, faster_whisper_large_v3_turbo };
constexpr auto json_schema(json::tag<PyannoteTranscriptionModel>) {
  using M = PyannoteTranscriptionModel;
  return json::string_enum<M>(
      {{"parakeet-tdt-0.6b-v3", M::parakeet_tdt_0_6b_v3}, {"faster-whisper-large-v3-turbo", M::faster_whisper_large_v3_turbo}});
}

struct PyannoteTranscriptionConfig {
  PyannoteTranscriptionModel model = PyannoteTranscriptionModel::parakeet_tdt_0_6b_v3;
};
constexpr auto json_schema(json::tag<PyannoteTranscriptionConfig>) {
  return json::record<PyannoteTranscriptionConfig>("TranscriptionConfig",
                                                   json::field("model", &PyannoteTranscriptionConfig::model));
}

// The whisper model only when named exactly; parakeet for anything else or nothing.
PyannoteTranscriptionModel pyannote_transcription_model(const std::optional<std::string>& model);

struct PyannoteDiarizeRequest {
  std::string url;
  PyannoteModel model = PyannoteModel::precision_2;
  bool transcription = true;
  PyannoteTranscriptionConfig transcription_config;
  std::optional<std::uint32_t> max_speakers;
  std::optional<std::uint32_t> min_speakers;
  std::optional<std::uint32_t> num_speakers;
  std::optional<bool> turn_level_confidence;
};
constexpr auto json_schema(json::tag<PyannoteDiarizeRequest>) {
  using R = PyannoteDiarizeRequest;
  return json::record<R>("PyannoteDiarizeRequest", json::field("url", &R::url), json::field("model", &R::model),
                         json::field("transcription", &R::transcription),
                         json::field("transcriptionConfig", &R::transcription_config),
                         json::field("maxSpeakers", &R::max_speakers).skip_if_none(),
                         json::field("minSpeakers", &R::min_speakers).skip_if_none(),
                         json::field("numSpeakers", &R::num_speakers).skip_if_none(),
                         json::field("turnLevelConfidence", &R::turn_level_confidence).skip_if_none());
}

// ---- replies ----

struct MediaResponse {
  std::string url;  // where the file is to be put
  bool operator==(const MediaResponse&) const = default;
};
constexpr auto json_schema(json::tag<MediaResponse>) {
  return json::record<MediaResponse>("MediaResponse", json::field("url", &MediaResponse::url));
}

struct JobCreated {
  std::string job_id;
  std::string status;
  std::optional<std::string> warning;
  bool operator==(const JobCreated&) const = default;
};
constexpr auto json_schema(json::tag<JobCreated>) {
  return json::record<JobCreated>("JobCreated", json::field("jobId", &JobCreated::job_id),
                                  json::field("status", &JobCreated::status),
                                  json::field("warning", &JobCreated::warning));
}

struct TranscriptionSegment {
  std::string speaker;  // the provider's label, "SPEAKER_01"
  double start = 0;     // seconds
  double end = 0;
  std::string text;
  bool operator==(const TranscriptionSegment&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptionSegment>) {
  using S = TranscriptionSegment;
  return json::record<S>("TranscriptionSegment", json::field("speaker", &S::speaker), json::field("start", &S::start),
                         json::field("end", &S::end), json::field("text", &S::text));
}

struct DiarizationSegment {
  std::string speaker;
  double start = 0;
  double end = 0;
  std::optional<nlohmann::json> confidence;  // whatever the provider sends; null reads as none
  bool operator==(const DiarizationSegment&) const = default;
};
constexpr auto json_schema(json::tag<DiarizationSegment>) {
  using S = DiarizationSegment;
  return json::record<S>("DiarizationSegment", json::field("speaker", &S::speaker), json::field("start", &S::start),
                         json::field("end", &S::end), json::field("confidence", &S::confidence).or_default());
}

// Every key may be missing (an array form may end early); the lists refuse null.
struct DiarizationJobOutput {
  std::optional<nlohmann::json> confidence;
  std::optional<std::string> error;
  std::optional<std::string> warning;
  std::vector<DiarizationSegment> diarization;
  std::vector<DiarizationSegment> exclusive_diarization;
  std::vector<TranscriptionSegment> turn_level_transcription;
  std::vector<TranscriptionSegment> word_level_transcription;
  bool operator==(const DiarizationJobOutput&) const = default;
};
constexpr auto json_schema(json::tag<DiarizationJobOutput>) {
  using O = DiarizationJobOutput;
  return json::record<O>("DiarizationJobOutput", json::field("confidence", &O::confidence).or_default(),
                         json::field("error", &O::error).or_default(), json::field("warning", &O::warning).or_default(),
                         json::field("diarization", &O::diarization).or_default(),
                         json::field("exclusiveDiarization", &O::exclusive_diarization).or_default(),
                         json::field("turnLevelTranscription", &O::turn_level_transcription).or_default(),
                         json::field("wordLevelTranscription", &O::word_level_transcription).or_default());
}

struct JobResponse {
  std::string job_id;
  std::string status;  // "succeeded", "failed" and "canceled" end the job
  std::optional<DiarizationJobOutput> output;
  bool operator==(const JobResponse&) const = default;
};
constexpr auto json_schema(json::tag<JobResponse>) {
  return json::record<JobResponse>("JobResponse", json::field("jobId", &JobResponse::job_id),
                                   json::field("status", &JobResponse::status),
                                   json::field("output", &JobResponse::output));
}

// ---- mapping ----

// One word per word-level segment: its text (also punctuated), times as sent, confidence 1.0,
// channel 2, the speaker from the label's first digit run.
std::vector<tessarin_interface::BatchWord> pyannote_batch_words(const std::vector<TranscriptionSegment>& segments);
// {"confidence","end","speaker","start"} per segment, in list order; a missing confidence is null.
nlohmann::json diarization_segment_to_json(const DiarizationSegment& segment);
nlohmann::json diarization_segments_to_json(const std::vector<DiarizationSegment>& segments);
// One channel, one alternative of confidence 1.0: the turn texts joined by single spaces (the word
// texts when there are no turns), the words; metadata with the job id, status, warning, confidence
// and both diarizations. A job without output maps as one with nothing in it.
tessarin_interface::BatchResponse pyannote_to_batch_response(JobResponse job);

}  // namespace tessarin_client::pyannote
