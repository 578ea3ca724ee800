#include "agent-access/records.hpp"

#include <gtest/gtest.h>
#include <json/read.hpp>

namespace agent_access {
namespace {

TEST(AgentInputs, LimitsAndOffsetsTakeOnlyUnsigned32BitIntegers) {
  const struct {
    std::string text;
    bool accepted;
    std::optional<std::uint32_t> limit;
  } cases[] = {
      {R"({"meeting_id":"m","limit":null})", true, std::nullopt},
      {R"({"meeting_id":"m"})", true, std::nullopt},
      {R"({"meeting_id":"m","limit":0})", true, 0},
      {R"({"meeting_id":"m","limit":4294967295})", true, 4294967295u},
      {R"({"meeting_id":"m","limit":-1})", false, {}},
      {R"({"meeting_id":"m","limit":4294967296})", false, {}},
      {R"({"meeting_id":"m","limit":1.5})", false, {}},
      {R"({"meeting_id":"m","limit":1.0})", false, {}},
      {R"({"meeting_id":"m","limit":1e2})", false, {}},
      {R"({"meeting_id":"m","limit":"5"})", false, {}},
      {R"({"meeting_id":"m","limit":true})", false, {}},
  };
  for (const auto& c : cases) {
    auto input = json::from_text<GetMeetingTranscriptInput>(c.text);
    ASSERT_EQ(input.has_value(), c.accepted) << c.text;
    if (input) {
      EXPECT_EQ(input->limit, c.limit) << c.text;
    }
  }
}

TEST(AgentInputs, ObjectKeysAreExactAndUnknownOnesSkipped) {
  auto listed = json::from_text<ListMeetingsInput>(R"({"seriesId":"s","extra":{"a":[1]},"query":"plan"})");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->series_id, std::nullopt);
  EXPECT_EQ(listed->query, "plan");

  for (std::string_view text : {R"({"meetingId":"m"})", "{}", R"({"meeting_id":null})", R"({"meeting_id":5})"}) {
    auto input = json::from_text<GetMeetingInput>(text);
    ASSERT_FALSE(input.has_value()) << text;
    if (text == R"({"meetingId":"m"})") {
      EXPECT_NE(input.error().message.find("missing field `meeting_id`"), std::string::npos);
    }
  }
  EXPECT_TRUE(json::from_text<ListMeetingsInput>("{}").has_value());
}

TEST(AgentInputs, ArraysHoldTheFieldsInDeclaredOrder) {
  auto transcript = json::from_text<GetMeetingTranscriptInput>(R"(["m", 10, 50])");
  ASSERT_TRUE(transcript.has_value());
  EXPECT_EQ(transcript->offset, 10u);
  EXPECT_EQ(transcript->limit, 50u);
  auto history = json::from_text<GetRecurringMeetingHistoryInput>(R"(["m", 10, 50])");
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(history->limit, 10u);
  EXPECT_EQ(history->offset, 50u);
  auto list = json::from_text<ListMeetingsInput>(R"([null, "s", null, 3])");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->series_id, "s");
  EXPECT_EQ(list->offset, 3u);

  for (std::string_view text : {"[]", R"(["m"])", R"(["m", 1, 2, 3])", R"("m")", "7", "null", "true"}) {
    EXPECT_FALSE(json::from_text<GetMeetingTranscriptInput>(text).has_value()) << text;
    EXPECT_FALSE(json::from_text<GetRecurringMeetingHistoryInput>(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace agent_access
