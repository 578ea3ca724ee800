// "transcript.json": what reads, what fails, and the JSON the front end gets.
#include <gtest/gtest.h>

#include <string>

#include <fs-format/transcript.hpp>

namespace fs_format {
namespace {

constexpr const char* kBare =
    R"({"id":"t","user_id":"","created_at":"","session_id":"s","started_at":0.0,"ended_at":null,"memo_md":"","words":[],"speaker_hints":[]})";

std::string with_word(const std::string& word) {
  return R"({"transcripts":[{"id":"t","session_id":"s","words":[)" + word + "]}]}";
}

std::string with_hint(const std::string& hint) {
  return R"({"transcripts":[{"id":"t","session_id":"s","speaker_hints":[)" + hint + "]}]}";
}

// A hint whose `value` holds its innermost array at `depth` of the file (the root is level 1, the
// hint level 5).
std::string hint_at_depth(int depth) {
  return with_hint(R"({"word_id":"w","type":"x","value":)" + std::string(depth - 5, '[') + std::string(depth - 5, ']') + "}");
}

TEST(ParseTranscriptJson, ReadsAndEmits) {
  struct Case {
    const char* name;
    std::string text;
    std::string emitted;  // empty: not compared
  };
  const Case cases[] = {
      {"empty object", "{}", R"({"transcripts":[]})"},
      {"transcripts null", R"({"transcripts":null})", R"({"transcripts":[]})"},
      {"empty root array", "[]", R"({"transcripts":[]})"},
      {"only id and session_id", R"({"transcripts":[{"id":"t","session_id":"s"}]})", std::string(R"({"transcripts":[)") + kBare + "]}"},
      {"nulls read as absence", R"({"transcripts":[{"id":"t","user_id":null,"created_at":null,"session_id":"s","started_at":null,"ended_at":null,"memo_md":null,"words":null,"speaker_hints":null}]})",
       std::string(R"({"transcripts":[)") + kBare + "]}"},
      {"transcript as an array of four", R"([[["t","u","then","s"]]])",
       R"({"transcripts":[{"id":"t","user_id":"u","created_at":"then","session_id":"s","started_at":0.0,"ended_at":null,"memo_md":"","words":[],"speaker_hints":[]}]})"},
      {"a word: numbers as floats, speaker text kept",
       with_word(R"({"text":"hi","start_ms":100,"end_ms":250.5,"channel":1.5,"speaker":"1"})"),
       R"({"transcripts":[{"id":"t","user_id":"","created_at":"","session_id":"s","started_at":0.0,"ended_at":null,"memo_md":"",)"
       R"("words":[{"id":null,"text":"hi","start_ms":100.0,"end_ms":250.5,"channel":1.5,"speaker":"1","metadata":null}],"speaker_hints":[]}]})"},
      {"a word as an array of five, 2^53 + 1 as 2^53", with_word(R"(["w","hi",9007199254740993,2,0])"),
       R"({"transcripts":[{"id":"t","user_id":"","created_at":"","session_id":"s","started_at":0.0,"ended_at":null,"memo_md":"",)"
       R"("words":[{"id":"w","text":"hi","start_ms":9007199254740992.0,"end_ms":2.0,"channel":0.0,"speaker":null,"metadata":null}],"speaker_hints":[]}]})"},
      {"metadata empty, and with a repeated key", with_word(R"({"text":"a","start_ms":0,"end_ms":1,"channel":0,"metadata":{}},{"text":"b","start_ms":0,"end_ms":1,"channel":0,"metadata":{"k":1,"k":{"z":2,"a":3}}})"), ""},
      {"a hint: value keys sorted, integers kept", with_hint(R"({"word_id":"nowhere","type":"x","value":{"z":1,"a":[2,18446744073709551615,-3]}},["h","w","y"])"),
       R"({"transcripts":[{"id":"t","user_id":"","created_at":"","session_id":"s","started_at":0.0,"ended_at":null,"memo_md":"","words":[],)"
       R"("speaker_hints":[{"id":null,"word_id":"nowhere","type":"x","value":{"a":[2,18446744073709551615,-3],"z":1}},{"id":"h","word_id":"w","type":"y","value":null}]}]})"},
      {"unknown keys at any depth, camelCase keys unknown", R"({"x":{"a":[[[{}]]]},"transcripts":[{"id":"t","sessionId":"other","session_id":"s","y":[1,{"b":null}]}]})", ""},
      {"value at depth 127", hint_at_depth(127), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transcript = parse_transcript_json(c.text);
    ASSERT_TRUE(transcript) << transcript.error().to_string();
    const auto emitted = json::to_text(*transcript);
    if (!c.emitted.empty()) {
      EXPECT_EQ(emitted, c.emitted);
    }
    auto again = parse_transcript_json(emitted);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, *transcript);
  }
  auto metadata = parse_transcript_json(cases[8].text);
  const auto& words = metadata->transcripts[0].words;
  EXPECT_TRUE(words[0].metadata && words[0].metadata->empty());
  EXPECT_EQ(json::to_text(words[1]), R"({"id":null,"text":"b","start_ms":0.0,"end_ms":1.0,"channel":0.0,"speaker":null,"metadata":{"k":{"a":3,"z":2}}})");
}

TEST(ParseTranscriptJson, Failures) {
  const std::pair<const char*, std::string> cases[] = {
      {"no session_id", R"({"transcripts":[{"id":"t"}]})"},
      {"session_id null", R"({"transcripts":[{"id":"t","session_id":null}]})"},
      {"session id under a camelCase key", R"({"transcripts":[{"id":"t","sessionId":"s"}]})"},
      {"word without channel", with_word(R"({"text":"a","start_ms":0,"end_ms":1})")},
      {"hint without type", with_hint(R"({"word_id":"w"})")},
      {"speaker a number", with_word(R"({"text":"a","start_ms":0,"end_ms":1,"channel":0,"speaker":1})")},
      {"start_ms a string of digits", with_word(R"({"text":"a","start_ms":"100","end_ms":1,"channel":0})")},
      {"start_ms beyond the float range", with_word(R"({"text":"a","start_ms":1e400,"end_ms":1,"channel":0})")},
      {"started_at as text", R"({"transcripts":[{"id":"t","session_id":"s","started_at":"2025-01-01T00:00:00Z"}]})"},
      {"created_at a number", R"({"transcripts":[{"id":"t","session_id":"s","created_at":5}]})"},
      {"metadata an array", with_word(R"({"text":"a","start_ms":0,"end_ms":1,"channel":0,"metadata":[]})")},
      {"a null word", with_word("null")},
      {"words an object", R"({"transcripts":[{"id":"t","session_id":"s","words":{}}]})"},
      {"a key twice", R"({"transcripts":[{"id":"t","id":"u","session_id":"s"}]})"},
      {"transcripts twice, the first null", R"({"transcripts":null,"transcripts":[]})"},
      {"transcript array of three", R"([[["t","u","c"]]])"},
      {"transcript array of ten", R"([[["t","u","c","s",0,null,"",[],[],1]]])"},
      {"word array of four", with_word(R"(["w","a",0,1])")},
      {"root array of two", R"([[],[]])"},
      {"text after the root", "{} x"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"value at depth 128", hint_at_depth(128)},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_transcript_json(text)) << name;
  }
}

}  // namespace
}  // namespace fs_format
