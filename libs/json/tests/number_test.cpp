// Numbers: integers kept apart from floats, range errors, exact 64-bit limits, and how the
// offending number is worded.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "read_helpers.hpp"

namespace {

using Reader = std::string (*)(std::string_view, const json::ReadOptions&);

struct Case {
  Reader read_text;
  Reader read_value;
  std::string text;
  std::string outcome;
  bool from_value = true;  // a parsed value gives the same text without the position
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

template <class T>
std::string read_text(std::string_view text, const json::ReadOptions& options) {
  return text_outcome<T>(text, options);
}
template <class T>
std::string read_value(std::string_view text, const json::ReadOptions& options) {
  return value_outcome<T>(text, options);
}

template <class T>
Case as(std::string text, std::string outcome, bool from_value = true) {
  return Case{&read_text<T>, &read_value<T>, std::move(text), std::move(outcome), from_value};
}

class Numbers : public testing::TestWithParam<Case> {};

TEST_P(Numbers, ReadOrFailWithTheExactText) {
  const Case& c = GetParam();
  EXPECT_EQ(c.read_text(c.text, {}), c.outcome);
  if (c.from_value) {
    EXPECT_EQ(c.read_value(c.text, {}), without_position(c.outcome));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Json, Numbers,
    testing::Values(
        as<std::int64_t>("-9223372036854775808", "ok"),
        as<std::int64_t>("9223372036854775807", "ok"),
        as<std::int64_t>("9223372036854775808",
                         "invalid value: integer `9223372036854775808`, expected i64 at line 1 "
                         "column 19"),
        as<std::int64_t>("-9223372036854775809",
                         "invalid type: floating point `-9.223372036854776e18`, expected i64 at "
                         "line 1 column 20"),
        as<std::int64_t>("1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 3"),
        as<std::int64_t>("1200.0",
                         "invalid type: floating point `1200.0`, expected i64 at line 1 column 6"),
        as<std::int64_t>("1.2e3",
                         "invalid type: floating point `1200.0`, expected i64 at line 1 column 5"),
        // nlohmann::json parses "-0" as the integer 0
        as<std::int64_t>("-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2",
                         false),
        as<std::int64_t>("1e20", "invalid type: floating point `1e20`, expected i64 at line 1 column 4"),
        as<std::int64_t>("\"5\"", "invalid type: string \"5\", expected i64 at line 1 column 3"),
        as<std::int64_t>(R"("a\"b\n\u0001")",
                         "invalid type: string \"a\\\"b\\n\\u{1}\", expected i64 at line 1 column 14"),
        as<std::int64_t>("true", "invalid type: boolean `true`, expected i64 at line 1 column 4"),
        as<std::int64_t>("null", "invalid type: null, expected i64 at line 1 column 4"),
        as<std::int64_t>("[1]", "invalid type: sequence, expected i64 at line 1 column 0"),
        as<std::int64_t>("{}", "invalid type: map, expected i64 at line 1 column 0"),
        as<std::uint64_t>("18446744073709551615", "ok"),
        as<std::uint64_t>("18446744073709551616",
                          "invalid type: floating point `1.8446744073709552e19`, expected u64 at "
                          "line 1 column 20"),
        as<std::uint64_t>("-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"),
        as<std::int32_t>("-2147483648", "ok"),
        as<std::int32_t>("2147483648",
                         "invalid value: integer `2147483648`, expected i32 at line 1 column 10"),
        as<std::int32_t>("-2147483649",
                         "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"),
        as<std::uint32_t>("4294967296",
                          "invalid value: integer `4294967296`, expected u32 at line 1 column 10"),
        as<std::uint8_t>("256", "invalid value: integer `256`, expected u8 at line 1 column 3"),
        as<double>("-1", "ok"),
        as<double>("2e3", "ok"),
        as<double>("\"x\"", "invalid type: string \"x\", expected f64 at line 1 column 3"),
        as<float>("null", "invalid type: null, expected f32 at line 1 column 4")));

TEST(Numbers, KeepsSixtyFourBitValuesExact) {
  EXPECT_EQ(json::from_text<std::uint64_t>("18446744073709551615").value(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::from_text<std::int64_t>("-9223372036854775808").value(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json::from_text<std::uint64_t>("9007199254740993").value(), 9007199254740993u);
  EXPECT_EQ(json::from_text<double>("0.1").value(), 0.1);
  EXPECT_EQ(json::from_text<double>("2.2250738585072014e-308").value(), 2.2250738585072014e-308);
}

TEST(Numbers, LegacyWordingPrintsPlainDecimals) {
  const json::ReadOptions legacy{.wording = json::Wording::legacy};
  EXPECT_EQ(text_outcome<std::int64_t>("1e20", legacy),
            "invalid type: floating point `100000000000000000000.0`, expected i64 at line 1 column 4");
  EXPECT_EQ(text_outcome<std::int64_t>("1e-7", legacy),
            "invalid type: floating point `0.0000001`, expected i64 at line 1 column 4");
  EXPECT_EQ(text_outcome<std::int64_t>("1e-7"),
            "invalid type: floating point `1e-7`, expected i64 at line 1 column 4");
  EXPECT_EQ(text_outcome<std::int64_t>("null", legacy),
            "invalid type: unit value, expected i64 at line 1 column 4");
}

}  // namespace
