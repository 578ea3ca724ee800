#include "calendar-interface/event_input.hpp"

#include <gtest/gtest.h>

namespace calendar_interface {
namespace {

const CreateEventInput kRequiredOnly{"cal-1", "Review", "2026-03-01T10:00:00Z", "2026-03-01T11:00:00Z",
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt};

TEST(CreateEventInput, ReadsTheKeyedAndPositionalForms) {
  const CreateEventInput full{"cal-1", "Review", "2026-03-01T10:00:00Z", "2026-03-01T11:00:00Z",
                              false, "Room 4", "Bring notes", "https://meet.test/r"};
  const struct {
    std::string json;
    CreateEventInput expected;
  } cases[] = {
      {R"({"url":"https://meet.test/r","notes":"Bring notes","location":"Room 4","is_all_day":false,)"
       R"("ended_at":"2026-03-01T11:00:00Z","started_at":"2026-03-01T10:00:00Z","title":"Review","calendar_tracking_id":"cal-1"})",
       full},
      {R"({"calendar_tracking_id":"cal-1","title":"Review","started_at":"2026-03-01T10:00:00Z",)"
       R"("ended_at":"2026-03-01T11:00:00Z","isAllDay":true,"color":"red"})",
       kRequiredOnly},
      {R"({"calendar_tracking_id":"cal-1","title":"Review","started_at":"2026-03-01T10:00:00Z",)"
       R"("ended_at":"2026-03-01T11:00:00Z","is_all_day":null,"location":null})",
       kRequiredOnly},
      {R"(["cal-1","Review","2026-03-01T10:00:00Z","2026-03-01T11:00:00Z",null,null,null,null])", kRequiredOnly},
      {R"(["cal-1","Review","2026-03-01T10:00:00Z","2026-03-01T11:00:00Z",false,"Room 4","Bring notes","https://meet.test/r"])",
       full},
  };
  for (const auto& c : cases) {
    auto read = create_event_input_from_value(nlohmann::json::parse(c.json));
    ASSERT_TRUE(read.has_value()) << c.json << "\n" << read.error();
    EXPECT_EQ(*read, c.expected) << c.json;
  }
  auto empty_title = create_event_input_from_value(
      nlohmann::json::parse(R"({"calendar_tracking_id":"c","title":"","started_at":"s","ended_at":"e"})"));
  ASSERT_TRUE(empty_title.has_value());
  EXPECT_EQ(empty_title->title, "");
}

TEST(CreateEventInput, RefusesWithTheFirstFault) {
  const std::string head = R"("calendar_tracking_id":"cal-1","title":"Review","started_at":"s","ended_at":"e")";
  const std::pair<std::string, std::string> cases[] = {
      {"{" + head + R"(,"is_all_day":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"{" + head + R"(,"location":5})", "invalid type: integer `5`, expected a string"},
      {R"({"calendar_tracking_id":"cal-1","ended_at":"e"})", "missing field `title`"},
      {R"({"title":"Review","started_at":"s","ended_at":"e","url":7})", "invalid type: integer `7`, expected a string"},
      {"{}", "missing field `calendar_tracking_id`"},
      {R"({"calendar_tracking_id":"cal-1","title":null,"started_at":"s","ended_at":"e"})",
       "invalid type: unit value, expected a string"},
      {R"(["cal-1","Review","s","e"])", "invalid length 4, expected struct CreateEventInput with 8 elements"},
      {R"(["cal-1","Review","s","e",null,null,null,null,null])", "invalid length 9, expected fewer elements in array"},
      {R"(["cal-1","Review",null,"e",null,null,null,null])", "invalid type: unit value, expected a string"},
      {R"("cal-1")", "invalid type: string \"cal-1\", expected struct CreateEventInput"},
      {"null", "invalid type: unit value, expected struct CreateEventInput"},
  };
  for (const auto& [json, error] : cases) {
    auto read = create_event_input_from_value(nlohmann::json::parse(json));
    ASSERT_FALSE(read.has_value()) << json;
    EXPECT_EQ(read.error(), error) << json;
  }
}

}  // namespace
}  // namespace calendar_interface
