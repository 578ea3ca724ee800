#include "detect/installed_apps.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <map>

namespace detect {
namespace {

TEST(DesktopEntries, KeyFileReading) {
  const auto entry = read_desktop_entry(
      "# comment\n[Other]\nName=Wrong\n[Desktop Entry]\r\nType = Application\nName[de]=Zum\nName=Zoom\\sMeetings\n"
      "NoDisplay=false\nHidden=true\n[Desktop Action new]\nName=New\n");
  EXPECT_EQ(entry, (DesktopEntry{"Application", "Zoom Meetings", false, true}));
  EXPECT_FALSE(read_desktop_entry("Name=Zoom\n"));
  EXPECT_FALSE(read_desktop_entry("[Desktop Entry]\nName=\xFF\n"));
  EXPECT_EQ(read_desktop_entry("[Desktop Entry]\nName=a\n[Desktop Entry]\nName=b"), (DesktopEntry{std::nullopt, "a"}));
}

TEST(DesktopEntries, WhichEntriesAreApplications) {
  const DesktopEntry app{"Application", "  Zoom  "};
  EXPECT_EQ(desktop_application(app, "i"), (InstalledApp{"i", "Zoom"}));
  auto link = app;
  link.type = "Link";
  auto hidden = app;
  hidden.hidden = true;
  auto no_display = app;
  no_display.no_display = true;
  auto blank = app;
  blank.name = " \t";
  for (const auto& entry : {link, hidden, no_display, blank}) EXPECT_FALSE(desktop_application(entry, "i"));
}

TEST(DesktopEntries, ListsUserThenSystemDirectories) {
  test_support::TempDir home;
  auto app = [](const std::string& name, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\n" + extra;
  };
  home.write_file("user/applications/zoom.desktop", app("Zoom"));
  home.write_file("user/applications/hidden-sys.desktop", app("Hidden", "Hidden=true\n"));
  home.write_file("user/applications/vendor/slack.desktop", app("slack"));
  home.write_file("user/applications/notes.txt", app("Not a desktop file"));
  home.write_file("sys/applications/zoom-other.desktop", app("ZOOM"));
  home.write_file("sys/applications/hidden-sys.desktop", app("Shown only by the system"));
  home.write_file("sys/applications/teams.desktop", app("Teams"));
  home.write_file("sys/applications/big.desktop", app("Big", std::string(kMaxDesktopFileBytes, '#')));
  home.write_file("sys/applications/settings.desktop", app("Settings", "NoDisplay=true\n"));
  const auto apps = list_desktop_applications(
      {{home.path() / "user/applications", "user"}, {home.path() / "sys/applications", "system"},
       {home.path() / "missing/applications", "system"}});
  EXPECT_EQ(apps, (std::vector<InstalledApp>{{"linux:system:teams.desktop", "Teams"},
                                             {"linux:user:zoom.desktop", "Zoom"},
                                             {"linux:user:vendor-slack.desktop", "slack"}}));
}

TEST(DesktopEntries, DirectoriesFromTheEnvironment) {
  auto dirs_for = [](std::map<std::string, std::string> vars) {
    std::vector<std::string> out;
    for (const auto& dir : applications_dirs([&](const char* name) -> std::optional<std::string> {
           auto it = vars.find(name);
           if (it == vars.end()) return std::nullopt;
           return it->second;
         }))
      out.push_back(dir.label + " " + dir.path.string());
    return out;
  };
  EXPECT_EQ(dirs_for({{"HOME", "/h"}}), (std::vector<std::string>{"user /h/.local/share/applications",
                                                                   "system /usr/local/share/applications",
                                                                   "system /usr/share/applications"}));
  EXPECT_EQ(dirs_for({{"XDG_DATA_HOME", "/d"}, {"XDG_DATA_DIRS", "/a::/b"}}),
            (std::vector<std::string>{"user /d/applications", "system /a/applications", "system /b/applications"}));
}

}  // namespace
}  // namespace detect
