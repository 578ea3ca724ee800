// Writers: compact and pretty text, declared or sorted key order, floats in their shortest exact
// form, escaped strings, and values that read back the same.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "read_helpers.hpp"
#include "transcript_records.hpp"

namespace {

using fixture::Human;
using fixture::RenderRequest;
using fixture::WordInput;

RenderRequest sample_request() {
  RenderRequest request;
  request.speaker_context = fixture::SpeakerContext{};
  request.participant_human_ids = {"h1", "h2"};
  request.humans = {Human{"h1", "Ada"}};
  return request;
}

TEST(Writer, CompactInDeclaredOrSortedOrder) {
  const WordInput word{"w1", "hi", 1, 2, 0, std::nullopt};
  EXPECT_EQ(json::to_text(word),
            R"({"id":"w1","text":"hi","start_ms":1,"end_ms":2,"channel":0,"speaker_index":null})");
  EXPECT_EQ(json::to_text(word, {.sort_keys = true}),
            R"({"channel":0,"end_ms":2,"id":"w1","speaker_index":null,"start_ms":1,"text":"hi"})");
}

TEST(Writer, PrettyIndentsByTwoSpaces) {
  EXPECT_EQ(json::to_text(sample_request(), {.pretty = true}),
            R"({
  "speaker_context": {
    "intervals": []
  },
  "transcripts": [],
  "participant_human_ids": [
    "h1",
    "h2"
  ],
  "self_human_id": null,
  "humans": [
    {
      "human_id": "h1",
      "name": "Ada"
    }
  ]
})");
}

TEST(Writer, FloatsInTheirShortestExactForm) {
  const std::pair<double, const char*> doubles[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : doubles) EXPECT_EQ(json::to_text(value), text) << value;
  EXPECT_EQ(json::to_text(0.1f), "0.1");
  EXPECT_EQ(json::to_text(1e12f), "1000000000000.0");
  EXPECT_EQ(json::to_text(1e13f), "1e13");
}

TEST(Writer, ExponentSignOnRequest) {
  const json::WriteOptions signed_exponent{.exponent_sign = true};
  const std::pair<double, const char*> doubles[] = {
      {1e16, "1e+16"}, {1.5e300, "1.5e+300"}, {1.5e-7, "1.5e-7"}, {1e-6, "1e-6"}, {1.0, "1.0"}, {-1e20, "-1e+20"},
  };
  for (const auto& [value, text] : doubles) EXPECT_EQ(json::to_text(value, signed_exponent), text) << value;
  EXPECT_EQ(json::to_text(nlohmann::json::array({1e16, 2}), signed_exponent), "[1e+16,2]");
}

TEST(Writer, FloatsReadBackExactly) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = json::to_text(value);
    auto back = json::from_text<double>(text);
    ASSERT_TRUE(back) << text << ": " << back.error().to_string();
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(value)) << text;
  }
}

TEST(Writer, EscapesQuotesBackslashesAndControlCodes) {
  EXPECT_EQ(json::to_text(std::string("a\"b\\c\n\t\x01\x1f\x7f\xc3\xa9/")),
            "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f\xc3\xa9/\"");
  const std::string tricky = "q\"\\\b\f\r\x00z";
  EXPECT_EQ(json::from_text<std::string>(json::to_text(tricky)).value(), tricky);
}

// Byte by byte, as the escape rules read.
std::string quoted_byte_by_byte(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

// Strings are scanned several bytes at a time: every byte value at every place of a run, in plain and
// in multi-byte text, and next to a second escape, is written as byte by byte.
TEST(Writer, EscapesEveryByteAtEveryPlace) {
  const std::string_view fillers[] = {"abcdefghijklmnopqrs", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa4\x7f\x20~}|{z"};
  for (const std::string_view filler : fillers) {
    for (int byte = 0; byte < 256; ++byte) {
      for (std::size_t at = 0; at <= filler.size(); ++at) {
        std::string text(filler);
        text.insert(at, 1, static_cast<char>(byte));
        ASSERT_EQ(json::to_text(text), quoted_byte_by_byte(text)) << "byte " << byte << " at " << at;
        text.insert(text.size() - at, 1, '\n');
        ASSERT_EQ(json::to_text(text), quoted_byte_by_byte(text)) << "byte " << byte << " at " << at;
      }
    }
    for (std::size_t length = 0; length <= filler.size(); ++length) {
      const std::string text(filler.substr(0, length));
      EXPECT_EQ(json::to_text(text), quoted_byte_by_byte(text));
    }
  }
}

struct Note {
  std::string id;
  std::optional<std::string> title;
  std::map<std::string, std::int32_t> counts;
  nlohmann::json extra;
};
constexpr auto json_schema(json::tag<Note>) {
  return json::record<Note>("Note", json::field("id", &Note::id),
                            json::field("title", &Note::title).skip_if_none(),
                            json::field("counts", &Note::counts),
                            json::field("extra", &Note::extra));
}

TEST(Writer, SkipsAbsentOptionalsWhenAskedAndWritesValuesAsTheyAre) {
  Note note{"n1", std::nullopt, {{"b", 2}, {"a", 1}}, nlohmann::json::parse(R"({"b":1.0,"a":[true,null]})")};
  EXPECT_EQ(json::to_text(note), R"({"id":"n1","counts":{"a":1,"b":2},"extra":{"a":[true,null],"b":1.0}})");
  note.title = "T";
  EXPECT_EQ(json::to_text(note), R"({"id":"n1","title":"T","counts":{"a":1,"b":2},"extra":{"a":[true,null],"b":1.0}})");
}

using Counts = std::map<std::string, std::int32_t>;

TEST(Maps, KeepTheLastOfARepeatedKey) {
  auto counts = json::from_text<Counts>(R"({"a":1,"a":2})");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->at("a"), 2);
  EXPECT_EQ(text_outcome<Counts>("null"),
            "invalid type: null, expected a map at line 1 column 4");
}

TEST(Writer, ToValueMatchesTheText) {
  RenderRequest request = sample_request();
  request.transcripts.push_back(
      {7, {WordInput{"w1", "hi", -5, 9, 1, 2}}, {{"h1", fixture::IdentityScope{fixture::WordsScope{{"w1"}}}}}});
  const nlohmann::json expected = nlohmann::json::parse(json::to_text(request));
  EXPECT_EQ(json::to_value(request), expected);
  EXPECT_TRUE(json::to_value(std::numeric_limits<double>::quiet_NaN()).is_null());
}

// A reused buffer holds the new text only, whatever it held before, and nesting deeper than the
// writer keeps in place is written the same as shallow nesting.
TEST(Writer, IntoABufferReplacesItsTextAtAnyDepth) {
  nlohmann::json deep = 1;
  for (int level = 0; level < 40; ++level) deep = nlohmann::json{{"k", nlohmann::json::array({deep, level})}};
  std::string buffer(4096, 'x');
  json::to_text_into(buffer, deep);
  EXPECT_EQ(buffer, deep.dump());
  json::to_text_into(buffer, deep, {.pretty = true});
  EXPECT_EQ(buffer, json::to_text(deep, {.pretty = true}));
  const WordInput word{"w1", "hi", 1, 2, 0, std::nullopt};
  json::to_text_into(buffer, word);
  EXPECT_EQ(buffer, json::to_text(word));
}

TEST(Writer, WrittenRecordsReadBack) {
  RenderRequest request = sample_request();
  request.self_human_id = "h2";
  request.transcripts.push_back(
      {std::nullopt,
       {WordInput{"w1", "h\"i\n", std::numeric_limits<std::int64_t>::min(), 9, -1, std::nullopt}},
       {{"h1", fixture::IdentityScope{fixture::ChannelSpeakerScope{fixture::ChannelProfile::MixedCapture, 3}}}}});
  for (const json::WriteOptions options : {json::WriteOptions{}, json::WriteOptions{true, true}}) {
    auto back = json::from_text<RenderRequest>(json::to_text(request, options));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, request);
  }
}

}  // namespace
