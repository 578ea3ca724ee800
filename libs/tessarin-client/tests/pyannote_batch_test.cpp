// pyannote's job replies (the job output with its segment lists) and the succeeded job as a file result.
#include "tessarin-client/adapter/pyannote/batch_records.hpp"

#include <gtest/gtest.h>

#include "tessarin-client/batch_http.hpp"

namespace {

namespace py = tessarin_client::pyannote;
using tessarin_client::read_provider_json;

TEST(PyannoteRecords, JobOutputKeysDefaultsAndNulls) {
  auto empty = read_provider_json<py::DiarizationJobOutput>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->confidence || empty->error || empty->warning);
  EXPECT_TRUE(empty->diarization.empty() && empty->word_level_transcription.empty());

  auto full = read_provider_json<py::DiarizationJobOutput>(
      R"({"error":null,"warning":"short audio","confidence":{"score":[0.5]},"Diarization":7,"word_level_transcription":{},)"
      R"("diarization":[{"speaker":"SPEAKER_00","start":0.5,"end":1.25,"confidence":0.9},["SPEAKER_01",2,3]],)"
      R"("exclusiveDiarization":[],"turnLevelTranscription":[["SPEAKER_00",0.5,1.25,"Hi there."]],)"
      R"("wordLevelTranscription":[{"speaker":"SPEAKER_00","start":0.5,"end":0.8,"text":"Hi","x":null}]})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_FALSE(full->error);
  EXPECT_EQ(full->warning, "short audio");
  EXPECT_EQ(full->confidence, (nlohmann::json{{"score", {0.5}}}));
  ASSERT_EQ(full->diarization.size(), 2u);
  EXPECT_EQ(full->diarization[0].confidence, nlohmann::json(0.9));
  EXPECT_EQ(full->diarization[1].speaker, "SPEAKER_01");
  EXPECT_EQ(full->diarization[1].end, 3.0);
  EXPECT_FALSE(full->diarization[1].confidence);
  EXPECT_EQ(full->turn_level_transcription.at(0).text, "Hi there.");
  EXPECT_EQ(full->word_level_transcription.at(0).text, "Hi");

  // The array form ends early: the rest take their defaults.
  auto failed = read_provider_json<py::DiarizationJobOutput>(R"([null,"failed",null])");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, "failed");
  EXPECT_FALSE(failed->warning || failed->confidence);

  const std::pair<const char*, const char*> bad[] = {
      {R"({"diarization":null})", "invalid type: null"},
      {R"({"warning":"a","warning":"b"})", "duplicate field `warning`"},
      {R"({"turnLevelTranscription":[{"speaker":"S","start":0,"end":1}]})", "missing field `text`"},
      {R"({"diarization":[{"speaker":"S","start":0}]})", "missing field `end`"},
      {R"({"wordLevelTranscription":[["S",0,1]]})", "invalid length 3"},
      {R"({"diarization":[["S",0,1,null,5]]})", ""},
      {R"([null,null,null,[],[],[],[],null])", ""},
      {R"("done")", "expected struct DiarizationJobOutput"},
      {R"({} x)", "trailing characters"},
  };
  for (const auto& [body, text] : bad) {
    auto read = read_provider_json<py::DiarizationJobOutput>(body);
    ASSERT_FALSE(read) << body;
    EXPECT_NE(read.error().message.find(text), std::string::npos) << body << ": " << read.error().message;
  }
}

TEST(PyannoteRecords, Replies) {
  EXPECT_EQ(read_provider_json<py::MediaResponse>(R"({"url":"https://u","id":1})")->url, "https://u");
  EXPECT_FALSE(read_provider_json<py::MediaResponse>(R"({"uri":"https://u"})"));
  auto created = read_provider_json<py::JobCreated>(R"(["j","created",null])");
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->warning);
  EXPECT_EQ(read_provider_json<py::JobCreated>(R"({"jobId":"j","status":"created","warning":"w"})")->warning, "w");
  auto job = read_provider_json<py::JobResponse>(R"({"jobId":"j","status":"running","output":null})");
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->output);
  for (auto bad : {R"(["j","created"])", R"({"jobId":"j"})", R"({"jobId":"j","status":"created","warning":1})"})
    EXPECT_FALSE(read_provider_json<py::JobCreated>(bad)) << bad;
  for (auto bad : {R"(["j","running"])", R"({"jobId":"j","status":"done","output":"x"})",
                   R"({"jobId":"j","status":"done","output":{"diarization":{}}})"})
    EXPECT_FALSE(read_provider_json<py::JobResponse>(bad)) << bad;
}

py::TranscriptionSegment segment(std::string speaker, std::string text, double start = 0.5, double end = 0.75) {
  return {std::move(speaker), start, end, std::move(text)};
}

TEST(PyannoteMapping, TranscriptFromTurnsWordsFromWordSegments) {
  struct Case {
    const char* name;
    std::vector<std::string> turns;
    std::vector<std::string> words;
    std::string transcript;
  };
  const Case cases[] = {
      {"turns win", {"Hello", "world."}, {"A", "B"}, "Hello world."},
      {"words without turns", {}, {"Hi", "there"}, "Hi there"},
      {"empty texts kept", {"a", "", "b "}, {}, "a  b "},
      {"nothing", {}, {}, ""},
  };
  for (const auto& c : cases) {
    py::JobResponse job{"j1", "succeeded", py::DiarizationJobOutput{}};
    for (const auto& t : c.turns) job.output->turn_level_transcription.push_back(segment("SPEAKER_00", t));
    for (const auto& w : c.words) job.output->word_level_transcription.push_back(segment("SPEAKER_00", w));
    const auto out = py::pyannote_to_batch_response(std::move(job));
    ASSERT_EQ(out.results.channels.size(), 1u) << c.name;
    ASSERT_EQ(out.results.channels[0].alternatives.size(), 1u) << c.name;
    const auto& alt = out.results.channels[0].alternatives[0];
    EXPECT_EQ(alt.transcript, c.transcript) << c.name;
    EXPECT_EQ(alt.confidence, 1.0);
    std::vector<std::string> texts;
    for (const auto& w : alt.words) texts.push_back(w.word);
    EXPECT_EQ(texts, c.words) << c.name;
  }
}

TEST(PyannoteMapping, WordsOnChannelTwoWithSpeakerNumbers) {
  const std::pair<std::string, std::optional<std::uint64_t>> labels[] = {
      {"SPEAKER_01", 1}, {"speaker", std::nullopt}, {"s2x7", 2}, {"", std::nullopt}, {"S" + std::string(25, '9'), std::nullopt},
  };
  std::vector<py::TranscriptionSegment> segments;
  for (const auto& [label, number] : labels) segments.push_back(segment(label, "w", 1.0 / 3, 2.5));
  const auto words = py::pyannote_batch_words(segments);
  ASSERT_EQ(words.size(), std::size(labels));
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].speaker, labels[i].second) << labels[i].first;
    EXPECT_EQ(words[i], (tessarin_interface::BatchWord{"w", 1.0 / 3, 2.5, 1.0, 2, labels[i].second, "w"}));
  }
}

TEST(PyannoteMapping, MetadataKeepsTheJobAndBothDiarizations) {
  py::JobResponse job{"job-9", "succeeded", py::DiarizationJobOutput{}};
  job.output->warning = "w";
  job.output->error = "ignored";
  job.output->confidence = nlohmann::json{{"SPEAKER_00", 0.8}};
  job.output->diarization = {{"SPEAKER_00", 0.5, 1.5, nlohmann::json(0.7)}, {"SPEAKER_01", 2, 3, std::nullopt}};
  job.output->exclusive_diarization = {{"SPEAKER_01", 2, 3, nlohmann::json("x")}};
  const auto out = py::pyannote_to_batch_response(std::move(job));
  EXPECT_EQ(out.metadata.dump(),
            R"({"confidence":{"SPEAKER_00":0.8},"diarization":[{"confidence":0.7,"end":1.5,"speaker":"SPEAKER_00","start":0.5},)"
            R"({"confidence":null,"end":3.0,"speaker":"SPEAKER_01","start":2.0}],)"
            R"("exclusive_diarization":[{"confidence":"x","end":3.0,"speaker":"SPEAKER_01","start":2.0}],)"
            R"("job_id":"job-9","status":"succeeded","warning":"w"})");

  const auto bare = py::pyannote_to_batch_response({"j", "succeeded", std::nullopt});
  EXPECT_EQ(bare.metadata.dump(),
            R"({"confidence":null,"diarization":[],"exclusive_diarization":[],"job_id":"j","status":"succeeded","warning":null})");
  EXPECT_EQ(bare.results.channels.at(0).alternatives.at(0), (tessarin_interface::BatchAlternatives{"", 1.0, {}}));
}

}  // namespace
