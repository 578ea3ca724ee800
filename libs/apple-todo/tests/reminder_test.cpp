#include "apple-todo/reminder.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <json/read.hpp>
#include <json/write.hpp>

namespace apple_todo {
namespace {

TEST(ReminderModel, AReminderWithoutOptionalPartsIsWrittenWithEveryKey) {
  Reminder reminder{.calendar_item_identifier = "c1", .external_identifier = "x1", .list = {"l1", "Home"}, .title = "Milk"};
  EXPECT_EQ(json::to_text(reminder),
            R"({"calendar_item_identifier":"c1","external_identifier":"x1","list":{"id":"l1","title":"Home"},)"
            R"("title":"Milk","notes":null,"url":null,"priority":"None","is_completed":false,"completion_date":null,)"
            R"("start_date_components":null,"due_date_components":null,"creation_date":null,"last_modified_date":null,)"
            R"("has_alarms":false,"has_recurrence_rules":false,"alarms":[],"recurrence_rules":[]})");
  ReminderList list{.id = "l1", .title = "Home", .color = CalendarColor{1, 0.5f, 0, NAN}, .source = {"s", "iCloud", CalendarSourceType::CalDav}};
  EXPECT_EQ(json::to_text(list),
            R"({"id":"l1","title":"Home","calendar_type":"Local","color":{"red":1.0,"green":0.5,"blue":0.0,"alpha":null},)"
            R"("allows_content_modifications":false,"is_default":false,)"
            R"("source":{"identifier":"s","title":"iCloud","source_type":"CalDav"}})");
}

TEST(ReminderModel, TimesAndTaggedValuesRoundTripInTheirOneForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"kind":"All"})", R"({"kind":"All","list_ids":null})"},
      {R"({"kind":{"Incomplete":{}},"list_ids":[]})", R"({"kind":{"Incomplete":{"from":null,"to":null}},"list_ids":[]})"},
      {R"({"kind":{"Completed":{"from":"2024-03-01T10:00:00+02:00","to":"2024-03-01T08:00:01.5Z"}}})",
       R"({"kind":{"Completed":{"from":"2024-03-01T08:00:00Z","to":"2024-03-01T08:00:01.500Z"}},"list_ids":null})"},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<ReminderFilter>(c.in);
    ASSERT_TRUE(read) << c.in << ": " << read.error().to_string();
    EXPECT_EQ(json::to_text(*read), c.out);
  }
  auto input = json::from_text<CreateReminderInput>(
      R"({"title":"t","due_date":{"date":"2024-02-29","time":"09:30:00.000001"},
          "recurrence_rules":[{"frequency":"Weekly","interval":2,"days_of_week":[{"weekday":"Monday","week_number":-1}],
          "days_of_month":[-1],"months_of_year":[12],"weeks_of_year":[],"days_of_year":[-366],"set_positions":[],
          "end":{"Count":3}}],"extra":{"a":[1]}})");
  ASSERT_TRUE(input) << input.error().to_string();
  EXPECT_EQ(json::to_text(*input->due_date), R"({"date":"2024-02-29","time":"09:30:00.000001","time_zone":null})");
  EXPECT_EQ(json::to_text((*input->recurrence_rules)[0].end), R"({"Count":3})");
  EXPECT_EQ(json::to_text(RecurrenceEnd(Timestamp{})), R"({"Until":"1970-01-01T00:00:00Z"})");
}

TEST(ReminderModel, MalformedArgumentsAreRefused) {
  const auto rule = [](const std::string& interval, const std::string& months, const std::string& end = "") {
    return R"({"title":"t","recurrence_rules":[{"frequency":"Daily","interval":)" + interval +
           R"(,"days_of_week":[],"days_of_month":[-1],"months_of_year":[)" + months +
           R"(],"weeks_of_year":[],"days_of_year":[],"set_positions":[])" + end + "}]}";
  };
  const std::string refused[] = {
      R"({"list_id":"l"})",                          // no title
      R"({"title":"t","priority":"high"})",          // case matters
      R"({"title":"t","due_date":{"time":"9:30:00"}})",
      R"({"title":"t","due_date":{"time":"24:00:00"}})",
      R"({"title":"t","due_date":{"date":"2023-02-29"}})",
      R"({"title":"t","completion_date":"2024-03-01T10:00:00"})",  // no offset
      rule("1", "-1"),  // months are unsigned
      rule("1", "256"),
      rule("2.0", "1"),
      rule("1", "1", R"(,"end":{"Count":1,"Until":"2024-03-01T00:00:00Z"})"),
      rule("1", "1", R"(,"end":"Count")"),
  };
  for (const auto& text : refused) EXPECT_FALSE(json::from_text<CreateReminderInput>(text)) << text;
  EXPECT_TRUE(json::from_text<CreateReminderInput>(rule("1", "12")));
  EXPECT_FALSE(json::from_text<ReminderFilter>(R"({"list_ids":[]})"));
  EXPECT_FALSE(json::from_text<ReminderFilter>(R"({"kind":"Incomplete"})"));
  EXPECT_TRUE(json::from_text<ReminderIdentifierInput>("{}"));
}

}  // namespace
}  // namespace apple_todo
