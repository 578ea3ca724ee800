// Malformed text: the reader's syntax errors and where they point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "read_helpers.hpp"
#include "transcript_records.hpp"

namespace {

struct Case {
  std::string text;
  std::string outcome;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

class Syntax : public testing::TestWithParam<Case> {};

TEST_P(Syntax, GivesTheReadersTextAndPosition) {
  EXPECT_EQ(text_outcome<nlohmann::json>(GetParam().text), GetParam().outcome)
      << "text: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Json, Syntax,
    testing::Values(
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"  \n ", "EOF while parsing a value at line 2 column 1"},
        Case{" {} \n", "ok"},
        Case{"x", "expected value at line 1 column 1"},
        Case{"[1,2", "EOF while parsing a list at line 1 column 4"},
        Case{"[1,", "EOF while parsing a value at line 1 column 3"},
        Case{"[1,]", "trailing comma at line 1 column 4"},
        Case{"[\n1,\n2,\n]", "trailing comma at line 4 column 1"},
        Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Case{"[,1]", "expected value at line 1 column 2"},
        Case{"{", "EOF while parsing an object at line 1 column 1"},
        Case{R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        Case{R"({"a":1,})", "trailing comma at line 1 column 8"},
        Case{R"({"a" 1})", "expected `:` at line 1 column 6"},
        Case{R"({"a")", "EOF while parsing an object at line 1 column 4"},
        Case{R"({1:2})", "key must be a string at line 1 column 2"},
        Case{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        Case{"1 2", "trailing characters at line 1 column 3"},
        Case{"{}x", "trailing characters at line 1 column 3"},
        Case{"nul", "EOF while parsing a value at line 1 column 3"},
        Case{"nulx", "expected ident at line 1 column 4"},
        Case{"trUe", "expected ident at line 1 column 3"},
        Case{"01", "invalid number at line 1 column 2"},
        Case{"-", "EOF while parsing a value at line 1 column 1"},
        Case{"-a", "invalid number at line 1 column 2"},
        Case{"1.", "EOF while parsing a value at line 1 column 2"},
        Case{"1.x", "invalid number at line 1 column 3"},
        Case{"1e", "EOF while parsing a value at line 1 column 2"},
        Case{"1e+x", "invalid number at line 1 column 4"},
        Case{"1e400", "number out of range at line 1 column 5"},
        Case{"1e-400", "ok"},
        Case{R"("abc)", "EOF while parsing a string at line 1 column 4"},
        Case{R"("\q")", "invalid escape at line 1 column 3"},
        Case{R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        Case{R"("\uZZZZ")", "invalid escape at line 1 column 7"},
        Case{R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        Case{R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        Case{R"("\ud83d\ude00")", "ok"},
        Case{"\"a\tb\"",
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Case{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        // Skipped values are checked for their syntax too, by the same rules.
        Case{R"({"a":[1,{"b":nul}]})", "expected ident at line 1 column 17"}));

TEST(Nesting, AllowsAHundredAndTwentySevenLevels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(text_outcome<nlohmann::json>(ok), kOk);
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(text_outcome<nlohmann::json>(deep), "recursion limit exceeded at line 1 column 128");
}

TEST(Nesting, CountsObjects) {
  std::string deep;
  for (int i = 0; i < 128; ++i) deep += R"({"a":)";
  deep += "1" + std::string(128, '}');
  EXPECT_EQ(text_outcome<nlohmann::json>(deep), "recursion limit exceeded at line 1 column 636");
}

TEST(Nesting, CountsValuesUnderUnknownKeys) {
  // The record is the first level; the skipped value adds 127 more.
  const std::string deep = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(text_outcome<fixture::Human>(deep), "recursion limit exceeded at line 1 column 132");
}

TEST(AnyValue, KeepsTheLastOfARepeatedKeyAndNumberKinds) {
  auto value = json::from_text<nlohmann::json>(R"({"a":1,"a":-2,"f":1.0,"z":-0,"big":18446744073709551616})");
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ((*value)["a"], -2);
  EXPECT_TRUE((*value)["f"].is_number_float());
  EXPECT_TRUE((*value)["z"].is_number_float());
  EXPECT_TRUE(std::signbit((*value)["z"].get<double>()));
  EXPECT_TRUE((*value)["big"].is_number_float());
}

}  // namespace

namespace {

// A parsed value nests as deep as its producer allowed; reading it as a free-form value copies it
// recursively, so the same limit applies there.
TEST(Nesting, LimitsParsedAndBufferedValuesToo) {
  nlohmann::json deep = nlohmann::json::array();
  for (int i = 1; i < 127; ++i) deep = nlohmann::json::array({std::move(deep)});
  EXPECT_TRUE(json::from_value<nlohmann::json>(deep));
  deep = nlohmann::json::array({std::move(deep)});
  EXPECT_EQ(json::from_value<nlohmann::json>(deep).error().message, "recursion limit exceeded");

  auto content = json::content_from_text(std::string(128, '[') + std::string(128, ']'));
  EXPECT_EQ(content.error().to_string(), "recursion limit exceeded at line 1 column 128");
  content = json::content_from_text(std::string(128, '[') + std::string(128, ']'), {.nesting_limit = 128});
  ASSERT_TRUE(content);
  EXPECT_EQ(json::from_content<nlohmann::json>(*content).error().message, "recursion limit exceeded");
}

// Content keeps repeated keys, so a record read from it refuses them as it does in text; texts are
// otherwise those of a parsed value.
TEST(Content, KeepsRepeatedKeysForTheRecordReader) {
  auto content = json::content_from_text(R"({"text":"a","text":"b"})");
  ASSERT_TRUE(content);
  EXPECT_EQ(json::from_content<fixture::VttWord>(*content).error().message, "duplicate field `text`");
  EXPECT_EQ(json::to_value(*content), nlohmann::json::parse(R"({"text":"b"})"));
  content = json::content_from_text(R"(["w1","hi",1,2,0,null,7])");
  ASSERT_TRUE(content);
  EXPECT_EQ(json::from_content<fixture::WordInput>(*content).error().message,
            "invalid length 7, expected fewer elements in array");
}

}  // namespace
