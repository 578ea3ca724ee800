// The schedule's record, the text rules and the agenda, title and refresh-delay computations.
#include "tray-plugin/schedule.hpp"

#include <gtest/gtest.h>

namespace tray_plugin {
namespace {

constexpr double kMinute = 60'000;
constexpr double kHour = 60 * kMinute;
// 2026-12-19 00:00 UTC; the day before at -kTrayDayMs.
constexpr double kToday = 1'797'638'400'000;
constexpr double kTen = kToday + 10 * kHour;

TrayScheduleEvent event(std::string id, double start, std::optional<double> end, double day_start = kToday,
                        std::string title = "Weekly sync", std::string time_label = "10:00 \u2013 11:00") {
  return {std::move(id), std::move(title), std::nullopt, start,  end,
          day_start,     day_start - kTrayDayMs, std::move(time_label)};
}

TEST(TrayScheduleEventTest, ReadsObjectsAndEightValueArrays) {
  const auto full = json::from_text<TrayScheduleEvent>(
      R"({"id":"e1","title":"Sync","startsAtMs":10,"endsAtMs":null,"dayStartMs":0.5,"previousDayStartMs":-1,)"
      R"("timeLabel":"10:00","extra":[1]})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(*full, (TrayScheduleEvent{"e1", "Sync", std::nullopt, 10, std::nullopt, 0.5, -1, "10:00"}));
  const auto array = json::from_text<TrayScheduleEvent>(R"(["e1","Sync","https://m",10,20,0,-1,"10:00"])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->meeting_link, "https://m");
  EXPECT_EQ(array->ends_at_ms, 20);

  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {R"({"id":"e1","title":"Sync","startsAtMs":10,"dayStartMs":0,"previousDayStartMs":-1})",
       "missing field `timeLabel`"},
      {R"({"id":"e1","id":"e2"})", "duplicate field `id`"},
      {R"({"id":"e1","title":"Sync","startsAtMs":"10"})", "invalid type: string \"10\", expected f64"},
      {R"(["e1","Sync",null,10,null,0,-1])", "invalid length 7"},
      {R"(["e1","Sync",null,10,null,0,-1,"10:00",1])", "trailing characters"},
      {R"("e1")", "struct TrayScheduleEvent"},
  };
  for (const auto& c : refused) {
    auto read = json::from_text<TrayScheduleEvent>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().message.find(c.error), std::string::npos) << c.text << ": " << read.error().message;
  }
}

TEST(TrayScheduleEventTest, StoredScheduleDropsNonFiniteStartsAndKeepsEqualStartsInOrder) {
  const auto sorted = sorted_tray_schedule({event("c", 30, {}), event("nan", NAN, {}), event("a", 10, {}),
                                            event("inf", INFINITY, {}), event("b", 30, {}), event("z", 5, {})});
  std::vector<std::string> ids;
  for (const auto& e : sorted) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "c", "b"}));
}

TEST(TrayTextTest, WidthsAndShortening) {
  const struct {
    const char* text;
    std::size_t width;
  } widths[] = {
      {"abc", 3},           {"\u65e5\u672c", 4},        {"a\tb", 3},   {"\x01x", 2},
      {"e\u0301", 1},       {"\U0001F600", 2},          {"\u2764\ufe0f", 2},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2}, {"\U0001F1E9\U0001F1EA", 2}, {"\uFF21", 2},
  };
  for (const auto& c : widths) EXPECT_EQ(tray_text_width(c.text), c.width) << c.text;

  const struct {
    const char* text;
    std::size_t budget;
    const char* shortened;
  } cases[] = {
      {"  Weekly \t\n sync  ", 30, "Weekly sync"},
      {" \u3000\n", 30, "Untitled event"},
      {"", 30, "Untitled event"},
      {"abcdef", 6, "abcdef"},                  // fits exactly
      {"abcdefg", 6, "abcde\u2026"},            // one column more
      {"abc", 0, "\u2026"},
      {"abc", 1, "\u2026"},
      {"ab", 1, "\u2026"},
      {"\u65e5\u672c\u8a9e", 5, "\u65e5\u672c\u2026"},  // 2 + 2 = 4 = b - 1
      {"\u65e5\u672c\u8a9e", 4, "\u65e5\u2026"},        // the second would reach b
      // A control that is not white space counts 1 in the whole text but 0 while cutting.
      {"\x01" "abcd", 4, "\x01" "abc\u2026"},
      {"\x01" "abc", 4, "\x01" "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_tray_text(c.text, c.budget), c.shortened) << c.text << " " << c.budget;
  EXPECT_EQ(trim_tray_text("\u00a0 Standup \u2003"), "Standup");
}

TEST(TrayTextTest, DurationsAreTruncated) {
  const struct {
    double ms;
    const char* text;
  } cases[] = {{-5, "1s"},       {0, "1s"},          {999, "1s"},       {45'200, "45s"},
               {59'999, "59s"},  {60'000, "1m"},     {119'000, "1m"},   {3'599'999, "59m"},
               {3'600'000, "1h"}, {3'900'000, "1h 5m"}, {9'015'500, "2h 30m"}, {NAN, "1s"}};
  for (const auto& c : cases) EXPECT_EQ(format_tray_duration(c.ms), c.text) << c.ms;
}

TEST(TrayAgendaTest, SectionsEntriesAndTheirLimits) {
  const double now = kToday + 9 * kHour;
  const std::vector<TrayScheduleEvent> events{
      event("ended", kToday + 8 * kHour, kToday + 8.5 * kHour),
      event("since-yesterday", kToday - 2 * kHour, kToday + 10 * kHour, kToday - kTrayDayMs, "Offsite", "22:00 \u2013 10:00"),
      event("ten", kTen, kTen + kHour, kToday, "  Weekly   sync ", "10:00 \u2013 11:00"),
      event("tomorrow", kTen + kTrayDayMs, std::nullopt, kToday + kTrayDayMs, "Planning", " 10:00 "),
      event("fourth", kTen + kTrayDayMs + kHour, std::nullopt, kToday + kTrayDayMs),
  };
  EXPECT_EQ(tray_agenda_sections(events, now, true),
            (std::vector<TrayAgendaSection>{
                {"Today", {{"since-yesterday", "Offsite \u00b7 22:00"}, {"ten", "Weekly sync \u00b7 10:00"}}},
                {"Tomorrow", {{"tomorrow", "Planning \u00b7 10:00"}}}}));
  EXPECT_TRUE(tray_agenda_sections(events, now, false).empty());

  // After tomorrow: not listed; non-finite day starts: skipped.
  auto later = event("later", kTen + 2 * kTrayDayMs, std::nullopt, kToday + 2 * kTrayDayMs);
  auto odd = event("odd", kTen, std::nullopt, NAN);
  EXPECT_TRUE(tray_agenda_sections({later, odd}, now, true).empty());

  // A suffix of 24 columns or more leaves "…" for the title; a long title is cut to fit 24 columns.
  auto wide = event("w", kTen, std::nullopt, kToday, "Title", std::string(22, '9'));
  auto cut = event("c", kTen, std::nullopt, kToday, "Quarterly business review", "10:00");
  EXPECT_EQ(tray_agenda_sections({wide, cut}, now, true)[0].entries,
            (std::vector<TrayAgendaEntry>{{"w", "\u2026 \u00b7 " + std::string(22, '9')},
                                          {"c", "Quarterly busin\u2026 \u00b7 10:00"}}));
}

TEST(TrayTitleTest, RecordingTitleOrCountdown) {
  const std::vector<TrayScheduleEvent> sync{event("s", kTen, kTen + kHour)};
  const struct {
    std::vector<TrayScheduleEvent> events;
    double now;
    bool show_events;
    bool recording;
    std::optional<std::string> recording_title;
    std::optional<std::string> title;
  } cases[] = {
      {sync, kTen - 2 * kMinute, true, false, {}, "Weekly sync \u2022 in 2m"},
      {sync, kTen - 2 * kMinute + 1, true, false, {}, "Weekly sync \u2022 in 1m"},
      {sync, kTen, true, false, {}, "Weekly sync \u2022 1h left"},
      {sync, kTen, false, false, {}, std::nullopt},
      {sync, kTen, true, true, std::nullopt, std::nullopt},
      {sync, kTen, true, true, "  \t", std::nullopt},
      {sync, kTen, false, true, "  Board   meeting with the whole leadership team ",
       "Board meeting with the whole \u2026"},
      // Two ongoing: the one ending first; equal ends: the earlier in the list.
      {{event("a", kTen - kHour, kTen + kHour, kToday, "Long"), event("b", kTen, kTen + kMinute, kToday, "Short")},
       kTen + 1000, true, false, {}, "Short \u2022 59s left"},
      {{event("a", kTen - kHour, kTen + kHour, kToday, "First"), event("b", kTen, kTen + kHour, kToday, "Second")},
       kTen + 1000, true, false, {}, "First \u2022 59m left"},
      // 25 hours ahead: no title.
      {{event("far", kTen + 25 * kHour, std::nullopt)}, kTen, true, false, {}, std::nullopt},
      {{event("s", kTen, std::nullopt, kToday, "A rather long meeting title that goes on")}, kTen - 3'900'000, true,
       false, {}, "A rather long meet\u2026 \u2022 in 1h 5m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_menu_bar_title(c.events, c.now, c.show_events, c.recording, c.recording_title), c.title)
        << c.now - kTen;
}

TEST(TrayRefreshTest, NextDelayIsTheSoonerOfABoundaryAndTheCountdownsNextChange) {
  const auto one = [](double start, std::optional<double> end) { return std::vector{event("e", start, end)}; };
  const struct {
    std::vector<TrayScheduleEvent> events;
    double now;
    bool show_events;
    bool recording;
    std::optional<std::uint64_t> delay;
  } cases[] = {
      {one(kTen, kTen + kHour), kTen - 2 * kMinute, true, false, 1},             // 09:58: "in 2m" turns "1m"
      {one(kTen + 9'015'500, std::nullopt), kTen, true, false, 15'501},
      {one(kTen + 45'200, std::nullopt), kTen, true, false, 201},
      {one(kTen + 59'999, std::nullopt), kTen, true, false, 1000},
      {one(kTen + 119'000, std::nullopt), kTen, true, false, 59'001},
      // 10m20s left, but another event starts in 12 s.
      {{event("a", kTen - kMinute, kTen + 620'000), event("b", kTen + 12'000, std::nullopt)}, kTen, true, false, 12'000},
      // Recording: boundaries only (the end at 11:00; the day boundaries are past).
      {one(kTen, kTen + kHour), kTen, true, true, 3'600'000},
      // 25 hours ahead: its start minus a day, one hour from now.
      {one(kTen + 25 * kHour, std::nullopt), kTen, true, false, 3'600'000},
      {one(kTen, kTen + kHour), kTen, false, false, std::nullopt},
      {{}, kTen, true, false, std::nullopt},
      {one(kTen - 2 * kHour, kTen - kHour), kTen, true, false, std::nullopt},      // all in the past
      {one(kTen + 0.25, std::nullopt), kTen, true, false, 1},                      // at least 1 ms, rounded up
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_tray_refresh_delay(c.events, c.now, c.show_events, c.recording), c.delay) << c.now - kTen;
}

}  // namespace
}  // namespace tray_plugin
