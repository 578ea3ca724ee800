#pragma once
// The replies of Gladia's pre-recorded job API: the upload reply, the job-creation reply, the job
// status record with the finished result (file facts, result metadata, transcription, utterances,
// words), and the mapping of a finished job to a file result. These are the file route's records;
// the live socket's words and utterances are live_messages.hpp's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "tessarin-interface/batch.hpp"

namespace tessarin_client::gladia::batch {

struct UploadResponse {
  std::string audio_url;  // the provider's reference to the upload, passed on unchanged
  bool operator==(const UploadResponse&) const = default;
};
constexpr auto json_schema(json::tag<UploadResponse>) {
  return json::record<UploadResponse>("UploadResponse", json::field("audio_url", &UploadResponse::audio_url));
}

struct FileInfo {
  std::optional<double> audio_duration;  // seconds
  bool operator==(const FileInfo&) const = default;
};
constexpr auto json_schema(json::tag<FileInfo>) {
  return json::record<FileInfo>("FileInfo", json::field("audio_duration", &FileInfo::audio_duration).or_default());
}

struct ResultMetadata {
  std::optional<double> audio_duration;  // seconds
  bool operator==(const ResultMetadata&) const = default;
};
constexpr auto json_schema(json::tag<ResultMetadata>) {
  return json::record<ResultMetadata>("ResultMetadata",
                                      json::field("audio_duration", &ResultMetadata::audio_duration).or_default());
}

// One timed word; its text may carry white space around it.
struct GladiaWord {
  std::string word;
  double start = 0;
  double end = 0;
  double confidence = 0;
  bool operator==(const GladiaWord&) const = default;
};
constexpr auto json_schema(json::tag<GladiaWord>) {
  using R = GladiaWord;
  return json::record<R>("GladiaWord", json::field("word", &R::word), json::field("start", &R::start).or_default(),
                         json::field("end", &R::end).or_default(),
                         json::field("confidence", &R::confidence).or_default());
}

struct Utterance {
  std::string text;
  double start = 0;
  double end = 0;
  double confidence = 0;
  std::uint64_t channel = 0;
  std::optional<std::uint64_t> speaker;
  std::vector<GladiaWord> words;
  bool operator==(const Utterance&) const = default;
};
constexpr auto json_schema(json::tag<Utterance>) {
  using R = Utterance;
  return json::record<R>("Utterance", json::field("text", &R::text), json::field("start", &R::start).or_default(),
                         json::field("end", &R::end).or_default(),
                         json::field("confidence", &R::confidence).or_default(),
                         json::field("channel", &R::channel).or_default(), json::field("speaker", &R::speaker).or_default(),
                         json::field("words", &R::words).or_default());
}

struct Transcription {
  std::optional<std::string> full_transcript;
  std::vector<Utterance> utterances;  // provider order
  bool operator==(const Transcription&) const = default;
};
constexpr auto json_schema(json::tag<Transcription>) {
  using R = Transcription;
  return json::record<R>("Transcription", json::field("full_transcript", &R::full_transcript).or_default(),
                         json::field("utterances", &R::utterances).or_default());
}

struct TranscriptResult {
  std::optional<ResultMetadata> metadata;
  std::optional<Transcription> transcription;
  bool operator==(const TranscriptResult&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptResult>) {
  using R = TranscriptResult;
  return json::record<R>("TranscriptResult", json::field("metadata", &R::metadata).or_default(),
                         json::field("transcription", &R::transcription).or_default());
}

// The reply to the job-creation request: the id of the job to poll.
struct InitResponse {
  std::string id;
  bool operator==(const InitResponse&) const = default;
};
constexpr auto json_schema(json::tag<InitResponse>) {
  return json::record<InitResponse>("InitResponse", json::field("id", &InitResponse::id));
}

// One poll of a job: its state ("done" and "error" are the ones the flow tells apart), the error
// code of a failed job, facts of the uploaded file, and the result once done.
struct TranscriptResponse {
  std::string status;
  std::optional<std::string> error_code;
  std::optional<FileInfo> file;
  std::optional<TranscriptResult> result;
  bool operator==(const TranscriptResponse&) const = default;
};
constexpr auto json_schema(json::tag<TranscriptResponse>) {
  using R = TranscriptResponse;
  return json::record<R>("TranscriptResponse", json::field("status", &R::status),
                         json::field("error_code", &R::error_code).or_default(), json::field("file", &R::file).or_default(),
                         json::field("result", &R::result).or_default());
}

// The word trimmed of white space (also as its punctuated form), times and confidence as given,
// the utterance's speaker and channel.
tessarin_interface::BatchWord gladia_word_to_batch_word(const GladiaWord& word, std::optional<std::uint64_t> speaker,
                                                        std::uint64_t channel);
// Every utterance's words, in reply order.
std::vector<tessarin_interface::BatchWord> gladia_collect_words(const std::vector<Utterance>& utterances);
// One channel with one alternative: the full transcript as given, the words, their mean confidence
// (1.0 without words); metadata {"audio_duration": the result's, else the file's, else null}.
tessarin_interface::BatchResponse gladia_to_batch_response(TranscriptResponse response);

}  // namespace tessarin_client::gladia::batch
