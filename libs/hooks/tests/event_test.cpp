#include "hooks/event.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hooks {
namespace {

using Args = std::vector<std::string>;

std::expected<HookEvent, json::Error> read(std::string_view text) { return json::from_text<HookEvent>(text); }

TEST(HookEvent, NamesAndFlagsTheEventWithItsValuesUnchanged) {
  struct Case {
    const char* text;
    std::string_view name;
    Args args;
  };
  const Case cases[] = {
      {R"({"beforeListeningStarted": {"args": {"resource_dir": "/v/sessions/a b", "app_dalmeric": "id"}}})",
       "beforeListeningStarted", {"--resource-dir", "/v/sessions/a b", "--app-dalmeric", "id"}},
      {R"({"afterListeningStopped": {"args": {"resource_dir": "r", "app_dalmeric": "d", "app_meeting": null}}})",
       "afterListeningStopped", {"--resource-dir", "r", "--app-dalmeric", "d"}},
      {R"({"beforeListeningStarted": {"args": {"resource_dir": "--x", "app_dalmeric": "\"q\" 'q'", "app_meeting": ""}}})",
       "beforeListeningStarted", {"--resource-dir", "--x", "--app-dalmeric", "\"q\" 'q'", "--app-meeting", ""}},
      {R"({"beforeListeningStarted": {"extra": 1, "args": ["r", "d", "zoom.us"]}})", "beforeListeningStarted",
       {"--resource-dir", "r", "--app-dalmeric", "d", "--app-meeting", "zoom.us"}},
      {R"({"afterListeningStopped": {"args": {"resource_dir": "$HOME", "app_dalmeric": "~", "other": 2}}})",
       "afterListeningStopped", {"--resource-dir", "$HOME", "--app-dalmeric", "~"}},
  };
  for (const auto& c : cases) {
    auto event = read(c.text);
    ASSERT_TRUE(event) << c.text << ": " << event.error().to_string();
    EXPECT_EQ(event_name(*event), c.name);
    EXPECT_EQ(hook_cli_args(*event), c.args) << c.text;
  }
}

TEST(HookEvent, RefusesOtherShapes) {
  for (const char* text : {
           R"("beforeListeningStarted")", "null", "1", "[]", "{}",
           R"({"beforeListeningStarted": {}})",
           R"({"beforeListeningStarted": null})",
           R"({"beforeListeningStarted": []})",
           R"({"before_listening_started": {"args": {"resource_dir": "r", "app_dalmeric": "d"}}})",
           R"({"beforeListeningStarted": {"args": {"resource_dir": "r", "app_dalmeric": "d"}},
               "afterListeningStopped": {"args": {"resource_dir": "r", "app_dalmeric": "d"}}})",
           R"({"beforeListeningStarted": {"args": {"app_dalmeric": "d"}}})",
           R"({"beforeListeningStarted": {"args": {"resource_dir": 1, "app_dalmeric": "d"}}})",
           R"({"beforeListeningStarted": {"args": {"resource_dir": "r", "app_dalmeric": "d", "app_meeting": 5}}})",
           R"({"beforeListeningStarted": {"args": ["r", "d"]}})",
           R"({"beforeListeningStarted": {"args": ["r", "d", null, "x"]}})",
       }) {
    EXPECT_FALSE(read(text)) << text;
  }
}

TEST(HookResult, WritesEveryMemberInOrderWithNullForNoExitCode) {
  EXPECT_EQ(json::to_text(HookResult{.command = "a", .stderr_text = "empty command"}),
            R"({"command":"a","success":false,"exit_code":null,"stdout":"","stderr":"empty command"})");
  EXPECT_EQ(json::to_text(HookResult{.command = "b", .success = true, .exit_code = 0, .stdout_text = "x\n"}),
            R"({"command":"b","success":true,"exit_code":0,"stdout":"x\n","stderr":""})");
}

}  // namespace
}  // namespace hooks
