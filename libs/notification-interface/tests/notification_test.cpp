// The notification record's JSON form (objects, arrays, tagged unions, the duration's carry), the
// default icons and the builder.
#include "notification-interface/notification.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace notification_interface {
namespace {

using Json = nlohmann::json;

std::expected<Notification, json::Error> read(const Json& value) { return json::from_value<Notification>(value); }
Json minimal(Json extra = Json::object()) {
  Json out = {{"title", "Standup"}, {"message", "in 5 minutes"}};
  out.update(extra);
  return out;
}

TEST(NotificationReaderTest, ObjectsArraysAndTaggedUnions) {
  auto full = read(minimal({{"key", "k1"},
                            {"timeout", {{"secs", 5}, {"nanos", 1'500'000'000}}},
                            {"source", {{"event_id", "e1"}, {"type", "calendar_event"}}},
                            {"start_time", 1'700'000'000},
                            {"participants", Json::array({{{"email", "a@x.org"}, {"status", {{"Accepted", nullptr}}}},
                                                          Json::array({"Bo", "b@x.org", "Maybe"})})},
                            {"event_details", {{"what", "Planning"}, {"location", nullptr}}},
                            {"action_label", "Join"},
                            {"action_variant", "destructive"},
                            {"options", Json::array({"Record", "Skip"})},
                            {"footer", {{"text", "Not you?"}, {"actionLabel", "Ignore"}, {"icon", {{"type", "hidden"}}}}},
                            {"icon", {{"type", "overlay"}, {"base", {{"type", "app_icon"}}},
                                      {"badge", Json::array({"bundle_id", "us.zoom.xos"})}}},
                            {"unknown", 1}}));
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->key, "k1");
  EXPECT_EQ(full->timeout, (Duration{6, 500'000'000}));
  EXPECT_EQ(full->source, NotificationSource{source::CalendarEvent{"e1"}});
  EXPECT_EQ(full->participants->at(1), (Participant{"Bo", "b@x.org", ParticipantStatus::Maybe}));
  EXPECT_EQ(full->event_details, (EventDetails{"Planning", std::nullopt, std::nullopt}));
  EXPECT_EQ(full->action_variant, NotificationActionVariant::Destructive);
  EXPECT_EQ(full->footer->icon, NotificationIcon{icon::Hidden{}});
  EXPECT_EQ(full->icon, (NotificationIcon{icon::Overlay{asset::AppIcon{}, asset::BundleId{"us.zoom.xos"}}}));

  // Thirteen values in declaration order; a Notification's "actionLabel" is an unknown key.
  Json array = Json::array({"k", "T", "M", Json::array({1, 0}), Json::array({"session", "s1"}), nullptr, nullptr,
                            nullptr, nullptr, "default", nullptr, nullptr, nullptr});
  auto from_array = read(array);
  ASSERT_TRUE(from_array) << from_array.error().to_string();
  EXPECT_EQ(from_array->source, NotificationSource{source::Session{"s1"}});
  EXPECT_EQ(from_array->timeout, (Duration{1, 0}));
  EXPECT_FALSE(read(minimal({{"actionLabel", "x"}}))->action_label);
  EXPECT_FALSE(read(minimal({{"start_time", nullptr}}))->start_time);

  // mic_detected with only its names: empty lists, all three written back.
  auto mic = read(minimal({{"source", {{"type", "mic_detected"}, {"app_names", Json::array({"Zoom"})}}}}));
  ASSERT_TRUE(mic) << mic.error().to_string();
  EXPECT_EQ(json::to_text(*mic->source), R"({"type":"mic_detected","app_names":["Zoom"],"app_ids":[],"event_ids":[]})");
  EXPECT_EQ(json::to_text(NotificationSource{source::CalendarEvent{"e"}}), R"({"type":"calendar_event","event_id":"e"})");
}

TEST(NotificationReaderTest, RefusalsNameTheProblem) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"message", "m"}}, "missing field `title`"},
      {minimal({{"participants", Json::array({{{"email", "a"}, {"status", "accepted"}}})}}), "unknown variant `accepted`"},
      {minimal({{"participants", Json::array({{{"email", "a"}, {"status", {{"Accepted", nullptr}, {"Maybe", nullptr}}}}})}}),
       "invalid value: map, expected map with a single key"},
      {minimal({{"participants", Json::array({{{"email", "a"}, {"status", 3}}})}}), "expected string or map"},
      {minimal({{"footer", {{"text", "t"}, {"action_label", "x"}}}}), "missing field `actionLabel`"},
      {minimal({{"start_time", 1'700'000'000.5}}), "invalid type: floating point"},
      {minimal({{"timeout", {{"secs", UINT64_MAX}, {"nanos", 1'000'000'000}}}}), "overflow deserializing Duration"},
      {minimal({{"source", {{"event_id", "e"}}}}), "missing field `type`"},
      {minimal({{"source", {{"type", "meeting"}}}}), "unknown variant `meeting`"},
      {minimal({{"source", {{"type", "mic_detected"}, {"app_names", Json::array()}, {"app_ids", nullptr}}}}),
       "invalid type: null"},
      {minimal({{"icon", {{"type", "path"}}}}), "missing field `path`"},
      {Json::array({"k", "T", "M", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
       "invalid length 12"},
      {Json::array({"k", "T", "M", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr}),
       "invalid length 14"},
  };
  for (const auto& [value, expected] : cases) {
    auto result = read(value);
    ASSERT_FALSE(result) << value.dump();
    EXPECT_NE(result.error().to_string().find(expected), std::string::npos)
        << value.dump() << " -> " << result.error().to_string();
  }
  // A key given twice is refused (only text can repeat one).
  auto twice = json::from_text<Notification>(R"({"title":"a","title":"b","message":"m"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().to_string().find("duplicate field `title`"), std::string::npos);
}

TEST(NotificationIconTest, FromAppIdAndDefaultIcons) {
  const auto bundle = [](std::string id) { return std::optional<NotificationIcon>(icon::BundleId{std::move(id)}); };
  const auto path = [](std::string p) { return std::optional<NotificationIcon>(icon::Path{std::move(p)}); };
  const std::vector<std::pair<std::string, std::optional<NotificationIcon>>> cases = {
      {"", std::nullopt},       {"pid:", std::nullopt},           {"pid:4242", std::nullopt},
      {"pid", bundle("pid")},   {"x", bundle("x")},               {"/", path("/")},
      {"/usr/bin/zoom", path("/usr/bin/zoom")}, {"~/apps/z", path("~/apps/z")}, {"~\\apps", path("~\\apps")},
      {"\\\\host\\share", path("\\\\host\\share")}, {"C:\\Zoom\\z.exe", path("C:\\Zoom\\z.exe")},
      {"d:/zoom", path("d:/zoom")}, {"C:", bundle("C:")},         {"C:x", bundle("C:x")},
      {"1:\\x", bundle("1:\\x")}, {"us.zoom.xos", bundle("us.zoom.xos")},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(NotificationIcon::from_app_id(id), expected) << id;

  EXPECT_EQ((NotificationSource{source::MicDetected{{"Zoom"}, {"pid:7", "", "us.zoom.xos"}, {}}}.default_icon()),
            bundle("us.zoom.xos"));
  EXPECT_EQ((NotificationSource{source::MicDetected{{"Zoom"}, {}, {}}}.default_icon()), std::nullopt);
  EXPECT_EQ(NotificationSource{source::Session{"s"}}.default_icon(), std::nullopt);

  auto calendar = NotificationBuilder("T", "M").source(source::CalendarEvent{"e"}).build();
  EXPECT_EQ(calendar.icon, (NotificationIcon{icon::Overlay{asset::AppIcon{}, asset::Calendar{}}}));
  auto hidden = NotificationBuilder("T", "M").source(source::CalendarEvent{"e"}).icon(icon::Hidden{}).build();
  EXPECT_EQ(hidden.icon, NotificationIcon{icon::Hidden{}});
  auto plain = NotificationBuilder("T", "M").key("k").build();
  EXPECT_EQ(plain.key, "k");
  EXPECT_FALSE(plain.icon || plain.source || plain.timeout);
}

}  // namespace
}  // namespace notification_interface
