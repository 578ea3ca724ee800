#include "tessarin-client/adapter/pyannote/batch_records.hpp"

#include "tessarin-client/adapter/openai/transcription_response.hpp"
#include "tessarin-client/provider_values.hpp"

namespace tessarin_client::pyannote {

using namespace tessarin_interface;

namespace {

// The texts joined unchanged with one space between neighbours (an empty text leaves two spaces).
std::string joined_texts(const std::vector<TranscriptionSegment>& segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += ' ';
    out += segments[i].text;
  }
  return out;
}

}  // namespace

PyannoteTranscriptionModel pyannote_transcription_model(const std::optional<std::string>& model) {
  if (model == "faster-whisper-large-v3-turbo") return PyannoteTranscriptionModel::faster_whisper_large_v3_turbo;
  return PyannoteTranscriptionModel::parakeet_tdt_0_6b_v3;
}

std::vector<BatchWord> pyannote_batch_words(const std::vector<TranscriptionSegment>& segments) {
  std::vector<BatchWord> words;
  words.reserve(segments.size());
  for (const auto& s : segments) {
    words.push_back(BatchWord{.word = s.text,
                              .start = s.start,
                              .end = s.end,
                              .confidence = 1.0,
                              .channel = 2,
                              .speaker = parse_speaker_number(s.speaker),
                              .punctuated_word = s.text});
  }
  return words;
}

nlohmann::json diarization_segment_to_json(const DiarizationSegment& segment) {
  return {{"speaker", segment.speaker},
          {"start", segment.start},
          {"end", segment.end},
          {"confidence", segment.confidence.value_or(nullptr)}};
}

nlohmann::json diarization_segments_to_json(const std::vector<DiarizationSegment>& segments) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& s : segments) out.push_back(diarization_segment_to_json(s));
  return out;
}

BatchResponse pyannote_to_batch_response(JobResponse job) {
  const DiarizationJobOutput output = job.output ? std::move(*job.output) : DiarizationJobOutput{};
  std::string transcript = joined_texts(output.turn_level_transcription.empty() ? output.word_level_transcription
                                                                                : output.turn_level_transcription);
  nlohmann::json metadata = {
      {"job_id", std::move(job.job_id)},
      {"status", std::move(job.status)},
      {"warning", output.warning ? nlohmann::json(*output.warning) : nlohmann::json(nullptr)},
      {"confidence", output.confidence.value_or(nullptr)},
      {"diarization", diarization_segments_to_json(output.diarization)},
      {"exclusive_diarization", diarization_segments_to_json(output.exclusive_diarization)},
  };
  return openai::batch_response_single_channel(std::move(transcript), pyannote_batch_words(output.word_level_transcription),
                                               std::move(metadata));
}

}  // namespace tessarin_client::pyannote
