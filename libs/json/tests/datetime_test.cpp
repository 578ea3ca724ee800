#include <gtest/gtest.h>

#include <json/datetime.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

namespace {

using namespace std::chrono;

struct Times {
  json::UtcDateTime created;
  std::optional<json::OffsetDateTime> start;
  std::optional<json::Date> day;
};
constexpr auto json_schema(json::tag<Times>) {
  return json::record<Times>("Times", json::field("created", &Times::created), json::field("start", &Times::start),
                             json::field("day", &Times::day));
}

TEST(DateTimeCodecs, LenientFormsReadToTheSameInstant) {
  const json::UtcTime nine_utc = sys_days(2024y / March / 1) + 9h;
  struct Case {
    const char* text;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"2024-03-01T09:00:00Z", 0},
      {"2024-03-01t09:00:00z", 0},
      {"2024-03-01 09:00:00 UTC", 0},
      {"2024-03-01 09:00:00utc", 0},
      {"2024-03-01T10:00:00+01:00", 3600},
      {"2024-03-01T10:00:00+0100", 3600},
      {"2024-03-01T03:30:00\xE2\x88\x92" "05:30", -19800},
      {"2024-03-01T03:30:00-05:30  ", -19800},
      {"2024 -03 -01 T 09:00:00 Z", 0},
  };
  for (const auto& c : cases) {
    auto read = json::parse_date_time(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(read->utc, nine_utc) << c.text;
    EXPECT_EQ(read->offset_seconds, c.offset) << c.text;
  }
  for (const char* refused : {"2024-03-01T09:00:00", "2024-03-01T09:00:00+24:00", "2024-03-01T09:00:00Z x",
                              "2024-03-01T09:00Z", "2024-02-30T09:00:00Z", "2024-03-01", "", "2024-03-01T09:00:00+1",
                              "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    EXPECT_FALSE(json::parse_date_time(refused)) << refused;
  }
}

TEST(DateTimeCodecs, DatesMustExistAndStandAlone) {
  EXPECT_EQ(json::parse_date("2024-02-29")->value, 2024y / February / 29);
  EXPECT_EQ(json::parse_date("2024 -03 -01 ")->value, 2024y / March / 1);
  for (const char* refused : {"2023-02-29", "2024-03-01T10:00:00Z", "", "2024/03/01"})
    EXPECT_FALSE(json::parse_date(refused)) << refused;
}

TEST(DateTimeCodecs, WrittenWithZForUtcAndOnlyTheFractionDigitsThatCount) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"created":"2024-03-01T10:00:00+02:00","start":null,"day":"2024-03-01"})",
       R"({"created":"2024-03-01T08:00:00Z","start":null,"day":"2024-03-01"})"},
      {R"({"created":"2024-03-01T10:00:00.2500000Z","start":"2024-03-01T10:00:00.000001-05:30"})",
       R"({"created":"2024-03-01T10:00:00.250Z","start":"2024-03-01T10:00:00.000001-05:30","day":null})"},
      {R"({"created":"2024-03-01T10:00:00.1234567Z","start":"2024-03-01T10:00:00+00:00"})",
       R"({"created":"2024-03-01T10:00:00.123456700Z","start":"2024-03-01T10:00:00Z","day":null})"},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<Times>(c.in);
    ASSERT_TRUE(read) << c.in << ": " << read.error().to_string();
    EXPECT_EQ(json::to_text(*read), c.out);
  }
}

TEST(DateTimeCodecs, ErrorsNameTheKindAndThePlace) {
  struct Case {
    const char* in;
    const char* error;
  };
  const Case cases[] = {
      {R"({"created":5})", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 12"},
      {R"({"created":"2024-03-01T10:00:00Z","day":true})", "invalid type: boolean `true`, expected a formatted date string at line 1 column 44"},
      {R"({"created":"2024-03-01T10:00:00"})", "premature end of input at line 1 column 33"},
      {R"({"created":"2024-03-01T10:00:00Z","day":"2023-02-29"})", "input is out of range at line 1 column 53"},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<Times>(c.in);
    ASSERT_FALSE(read) << c.in;
    EXPECT_EQ(read.error().to_string(), c.error);
  }
}

}  // namespace
