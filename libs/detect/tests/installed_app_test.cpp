#include "detect/installed_app.hpp"

#include <json/write.hpp>

#include <gtest/gtest.h>

namespace detect {
namespace {

TEST(InstalledApp, FromProcessName) {
  struct Case {
    const char* process;
    std::optional<InstalledApp> app;
  };
  const Case cases[] = {
      {"Zoom.exe", InstalledApp{"zoom", "Zoom"}},
      {"  Slack.exe\t", InstalledApp{"slack", "Slack"}},
      {"app.exe.exe", InstalledApp{"app", "app"}},
      {" .exe ", std::nullopt},
      {".exe", std::nullopt},
      {"", std::nullopt},
      {"Teams.EXE", InstalledApp{"teams.exe", "Teams.EXE"}},
      {"Ärzte", InstalledApp{"Ärzte", "Ärzte"}},
      {"bad\xFFname", InstalledApp{"bad\xEF\xBF\xBDname", "bad\xEF\xBF\xBDname"}},
  };
  for (const auto& c : cases) EXPECT_EQ(app_for_process(c.process), c.app) << c.process;
}

TEST(InstalledApp, ListsKeepTheFirstPerKeyAndSortByNameBytes) {
  auto by_id = [](const InstalledApp& app) { return app.id; };
  const auto apps = unique_apps_by_name(
      {{"teams", "Teams"}, {"zoom", "zoom"}, {"teams", "teams"}, {"zoom2", "Zoom"}, {"a", "Zoomer"}}, by_id);
  EXPECT_EQ(apps, (std::vector<InstalledApp>{{"teams", "Teams"}, {"zoom2", "Zoom"}, {"a", "Zoomer"}, {"zoom", "zoom"}}));
}

TEST(InstalledApp, JsonAndDebugForms) {
  const InstalledApp app{"zo\"om", "Zoom"};
  EXPECT_EQ(json::to_text(app), R"({"id":"zo\"om","name":"Zoom"})");
  EXPECT_EQ(debug_form(app), R"(InstalledApp { id: "zo\"om", name: "Zoom" })");
}

TEST(InstalledApp, OwnApplicationsAreLeftOut) {
  const std::vector<InstalledApp> apps = {{"zoom", "zoom"},
                                          {"AI.THEOSME.BREVANTO.STABLE", "x"},
                                          {"other", "Brevanto Nightly"},
                                          {"/applications/brevanto.app/contents", "y"},
                                          {"brevanto-helper", "brevanto helper"}};
  EXPECT_EQ(without_own_apps(apps), (std::vector<InstalledApp>{{"zoom", "zoom"}, {"brevanto-helper", "brevanto helper"}}));
}

}  // namespace
}  // namespace detect
