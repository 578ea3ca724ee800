#include "capabilities.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Capabilities, EachWindowMayCallWhatItsPagesCallAndNothingElse) {
  host::PermissionTables tables;
  brevanto::grant_window_capabilities(tables);
  struct Case {
    std::string label, plugin, command;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"main", "db", "execute", true},
      {"main", "store2", "get_secret", true},
      {"main", "transcription", "start_capture", true},
      {"main", "", "complete_app_exit", true},
      {"note-abc", "db", "subscribe", true},
      {"note-abc", "db", "execute_transaction", true},
      {"note-abc", "settings", "load", true},
      {"note-abc", "settings", "save", false},
      {"note-abc", "store2", "get_secret", false},
      {"note-abc", "db", "execute_proxy", false},
      {"composer", "tracing", "do_log", true},
      {"composer", "db", "execute", false},
      {"floating-bar", "store2", "get_secret", false},
      {"floating-bar", "db", "execute", false},
      {"floating-bar", "transcription", "stop_capture", false},
      {"floating-bar", "transcription", "start_capture", false},
      {"floating-bar", "settings", "save", false},
      {"floating-bar", "settings", "load", false},
      {"composer", "settings", "save", false},
      {"dictation-overlay", "tracing", "do_log", false},
      {"unknown", "db", "execute", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::is_allowed(tables, c.label, c.plugin, c.command), c.allowed) << c.label << " " << c.plugin << "|" << c.command;
}

TEST(Capabilities, OnlyTheFloatingBarEmitsAndOnlyItsTwoRequests) {
  host::PermissionTables tables;
  brevanto::grant_window_capabilities(tables);
  struct Case {
    std::string label, event;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"floating-bar", "plugin:windows:floating-bar-stop", true},
      {"floating-bar", "plugin:windows:floating-bar-settings-change", true},
      {"floating-bar", "plugin:windows:floating-bar-open-main", false},
      {"floating-bar", "plugin:windows:navigate", false},
      {"floating-bar", "plugin:transcription:capture-lifecycle-event", false},
      {"main", "plugin:windows:floating-bar-stop", false},
      {"note-abc", "plugin:windows:floating-bar-settings-change", false},
      {"composer", "plugin:windows:floating-bar-stop", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host::may_emit(tables, c.label, c.event), c.allowed) << c.label << " " << c.event;
}

}  // namespace
