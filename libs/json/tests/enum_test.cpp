// String enums: a string or a one-key object with null, unknown names, catch-all values.
#include <gtest/gtest.h>

#include <string>

#include "read_helpers.hpp"
#include "transcript_records.hpp"

namespace {

using fixture::ChannelProfile;

struct Case {
  std::string text;
  std::string from_text;
  std::string from_value;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

class ChannelProfiles : public testing::TestWithParam<Case> {};

TEST_P(ChannelProfiles, ReadOrFailWithTheExactText) {
  EXPECT_EQ(text_outcome<ChannelProfile>(GetParam().text), GetParam().from_text);
  EXPECT_EQ(value_outcome<ChannelProfile>(GetParam().text), GetParam().from_value);
}

// Text and parsed values differ where the value is not a string or a one-key object.
INSTANTIATE_TEST_SUITE_P(
    Json, ChannelProfiles,
    testing::Values(
        Case{R"("DirectMic")", "ok", "ok"},
        Case{R"({ "DirectMic" : null })", "ok", "ok"},
        Case{R"({"DirectMic":1})", "invalid type: integer `1`, expected unit at line 1 column 14",
             "invalid type: integer `1`, expected unit"},
        Case{R"("directmic")",
             "unknown variant `directmic`, expected one of `DirectMic`, `RemoteParty`, "
             "`MixedCapture` at line 1 column 11",
             "unknown variant `directmic`, expected one of `DirectMic`, `RemoteParty`, "
             "`MixedCapture`"},
        Case{R"({"Nope":null})",
             "unknown variant `Nope`, expected one of `DirectMic`, `RemoteParty`, `MixedCapture` "
             "at line 1 column 7",
             "unknown variant `Nope`, expected one of `DirectMic`, `RemoteParty`, `MixedCapture`"},
        Case{"{}", "expected value at line 1 column 2",
             "invalid value: map, expected map with a single key"},
        Case{R"({"DirectMic":null,"RemoteParty":null})", "expected value at line 1 column 17",
             "invalid value: map, expected map with a single key"},
        Case{"5", "expected value at line 1 column 1",
             "invalid type: integer `5`, expected string or map"},
        Case{"null", "expected value at line 1 column 1",
             "invalid type: null, expected string or map"},
        Case{"[]", "expected value at line 1 column 1",
             "invalid type: sequence, expected string or map"}));

enum class Mode { live, batch };
constexpr auto json_schema(json::tag<Mode>) {
  return json::string_enum<Mode>({{"live", Mode::live}, {"batch", Mode::batch}});
}

enum class Only { only };
constexpr auto json_schema(json::tag<Only>) {
  return json::string_enum<Only>({{"only", Only::only}});
}

enum class Engine { realtime, batch };
constexpr auto json_schema(json::tag<Engine>) {
  return json::string_enum<Engine>(
      {{"realtime", Engine::realtime}, {"live", Engine::realtime}, {"batch", Engine::batch}});
}

TEST(StringEnums, ListTheAcceptedNames) {
  EXPECT_EQ(text_outcome<Mode>(R"("Live")"),
            "unknown variant `Live`, expected `live` or `batch` at line 1 column 6");
  EXPECT_EQ(text_outcome<Only>(R"("x")"), "unknown variant `x`, expected `only` at line 1 column 3");
  EXPECT_EQ(json::from_text<Engine>(R"("live")").value(), Engine::realtime);
  EXPECT_EQ(text_outcome<Engine>(R"("x")"),
            "unknown variant `x`, expected one of `realtime`, `live`, `batch` at line 1 column 3");
  EXPECT_EQ(json::to_text(Engine::realtime), R"("realtime")");
}

enum class SolutionType { event_hangout, hangouts_meet, add_on, unknown };
constexpr auto json_schema(json::tag<SolutionType>) {
  using enum SolutionType;
  return json::string_enum<SolutionType>({{"eventHangout", event_hangout},
                                          {"hangoutsMeet", hangouts_meet},
                                          {"addOn", add_on},
                                          {"unknown", unknown}})
      .catch_all(SolutionType::unknown);
}

TEST(StringEnums, CatchAllTakesEveryOtherString) {
  EXPECT_EQ(json::from_text<SolutionType>(R"("hangoutsMeet")").value(), SolutionType::hangouts_meet);
  EXPECT_EQ(json::from_text<SolutionType>(R"("HangoutsMeet")").value(), SolutionType::unknown);
  EXPECT_EQ(json::from_text<SolutionType>(R"("unknown")").value(), SolutionType::unknown);
  EXPECT_EQ(json::from_text<SolutionType>(R"({"addOn":null})").value(), SolutionType::add_on);
  EXPECT_EQ(text_outcome<SolutionType>("1"), "expected value at line 1 column 1");
  auto list = json::from_text<std::vector<SolutionType>>(R"(["hangoutsMeet","zoom","addOn"])");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<SolutionType>{SolutionType::hangouts_meet, SolutionType::unknown,
                                              SolutionType::add_on}));
  EXPECT_EQ(text_outcome<std::vector<SolutionType>>(R"(["addOn",null])"),
            "expected value at line 1 column 10");
  EXPECT_EQ(text_outcome<std::optional<SolutionType>>("null"), kOk);
}

}  // namespace
