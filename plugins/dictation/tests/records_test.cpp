#include "dictation-plugin/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <json/read.hpp>
#include <json/write.hpp>

namespace dictation {
namespace {

TEST(DictationRecords, RecordedAudioAlwaysWritesItsTranscript) {
  EXPECT_EQ(json::to_text(RecordedAudio{"/tmp/a.wav", 100, std::nullopt}),
            R"({"filePath":"/tmp/a.wav","durationMs":100,"transcript":null})");
  EXPECT_EQ(json::to_text(RecordedAudio{"/tmp/a.wav", 7, "hi"}),
            R"({"filePath":"/tmp/a.wav","durationMs":7,"transcript":"hi"})");
}

TEST(DictationRecords, UpdatesAreWrittenWithTheirTypeFirst) {
  struct Case {
    RecordingUpdate update;
    const char* text;
  };
  const Case cases[] = {
      {AmplitudeUpdate{0.25}, R"({"type":"amplitude","amplitude":0.25})"},
      {AmplitudeUpdate{std::numeric_limits<double>::quiet_NaN()}, R"({"type":"amplitude","amplitude":null})"},
      {AmplitudeUpdate{std::numeric_limits<double>::infinity()}, R"({"type":"amplitude","amplitude":null})"},
      {TranscriptUpdate{"", ""}, R"({"type":"transcript","text":"","partial":""})"},
      {TranscriptUpdate{"Hello \"you\"", "wor"}, R"({"type":"transcript","text":"Hello \"you\"","partial":"wor"})"},
      {PreviewUnavailableUpdate{}, R"({"type":"previewUnavailable"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_recording_update(c.update), c.text);
}

TEST(DictationRecords, PreviewConfigReader) {
  const auto params = R"({"model":"nova-3","channels":1,"sample_rate":16000,"languages":["en"],"keywords":[],
                          "num_speakers":1,"min_speakers":null,"max_speakers":null,"custom_query":null})";
  const auto object = nlohmann::json::parse(std::string(R"({"provider":"deepgram","baseUrl":"https://api.example",
      "apiKey":"sk-secret-1","model":"ignored","params":)") + params + "}");
  auto read = read_preview_config(&object);
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->provider, "deepgram");
  EXPECT_EQ((*read)->api_key, "sk-secret-1");
  EXPECT_EQ((*read)->params.model, "nova-3");
  EXPECT_EQ((*read)->params.num_speakers, 1u);

  const auto array = nlohmann::json::parse(std::string(R"(["deepgram","https://api.example","sk-secret-1",)") + params + "]");
  auto from_array = read_preview_config(&array);
  ASSERT_TRUE(from_array && *from_array) << from_array.error();
  EXPECT_EQ(**from_array, **read);

  const nlohmann::json null_value = nullptr;
  for (const nlohmann::json* none : {static_cast<const nlohmann::json*>(nullptr), &null_value}) {
    auto read_none = read_preview_config(none);
    ASSERT_TRUE(read_none);
    EXPECT_FALSE(*read_none);
  }

  struct Failure {
    const char* json;
    const char* error;
  };
  const Failure failures[] = {
      {R"({"provider":"deepgram","baseUrl":"https://x","params":{}})", "missing field `apiKey`"},
      {R"("deepgram")", nullptr},
      {R"(["deepgram","https://x","sk-secret-1"])", nullptr},
      {R"(["deepgram","https://x",{},"sk-secret-1"])", nullptr},
      {R"(["deepgram","https://x","k","sk-secret-1"])", "invalid type: string, expected struct ListenParams"},
      {R"({"provider":"deepgram","baseUrl":"https://x","apiKey":"k","params":{"sample_rate":"sk-secret-\", expected x"}})", nullptr},
      {R"({"provider":"deepgram","baseUrl":"https://x","apiKey":"k","params":{"channels":"sk-secret-1"}})", nullptr},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.json);
    const auto value = nlohmann::json::parse(f.json);
    auto failed = read_preview_config(&value);
    ASSERT_FALSE(failed);
    if (f.error) { EXPECT_EQ(failed.error(), f.error); }
    // The credential never reaches an error text, even where it stands in a wrong place.
    EXPECT_EQ(failed.error().find("sk-secret"), std::string::npos) << failed.error();
  }
}

TEST(DictationRecords, PhaseTakesOnlyTheTwoLowerCaseWords) {
  EXPECT_EQ(json::from_text<Phase>(R"("recording")"), Phase::recording);
  EXPECT_EQ(json::from_text<Phase>(R"("processing")"), Phase::processing);
  auto wrong = json::from_value<Phase>(nlohmann::json("Processing"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "unknown variant `Processing`, expected `recording` or `processing`");
}

}  // namespace
}  // namespace dictation
