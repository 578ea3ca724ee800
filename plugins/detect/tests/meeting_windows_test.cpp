// Inspection and chat capture over a scripted desktop: processes, windows and snapshots (the JSON
// fixtures of libs/detect) as the tests lay them out.
#include "detect-plugin/meeting_windows.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace detect_plugin {
namespace {

using detect::AxSnapshot;
using detect::DesktopWindow;
using detect::ProcessEntry;

AxSnapshot fixture(const std::string& name) {
  std::ifstream in(std::string(DETECT_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  auto snapshot = json::from_text<AxSnapshot>(text.str());
  EXPECT_TRUE(snapshot) << name;
  detect::finish_snapshot(snapshot->nodes);
  return *snapshot;
}

AxSnapshot teams_in_call() {
  AxSnapshot snapshot;
  detect::AxNode root;
  root.role = "AXWindow";
  detect::AxNode hang_up;
  hang_up.path = {0};
  hang_up.role = "AXButton";
  hang_up.name = "HANG UP";
  hang_up.bounds = detect::AxRect{0, 0, 5, 5};
  snapshot.nodes = {root, hang_up};
  detect::finish_snapshot(snapshot.nodes);
  return snapshot;
}

class FakeDesktop : public MeetingDesktop {
 public:
  std::vector<ProcessEntry> process_list;
  std::vector<DesktopWindow> window_list;
  std::map<std::uint64_t, std::expected<AxSnapshot, std::string>> snapshots;
  std::optional<std::string> unavailable;
  std::optional<std::string> enumeration_error;

  std::vector<ProcessEntry> processes() override { return process_list; }
  std::expected<std::vector<DesktopWindow>, std::string> windows(const std::set<std::int64_t>& pids) override {
    if (enumeration_error) return std::unexpected(*enumeration_error);
    std::vector<DesktopWindow> out;
    for (const auto& window : window_list)
      if (pids.contains(window.pid)) out.push_back(window);
    return out;
  }
  std::expected<AxSnapshot, std::string> snapshot(const DesktopWindow& window) override {
    auto it = snapshots.find(window.handle);
    if (it == snapshots.end()) return std::unexpected("no frame");
    return it->second;
  }
  std::optional<std::string> accessibility_unavailable() override { return unavailable; }
};

ProcessEntry process(std::int64_t pid, std::string name, std::int64_t parent = 1, bool zombie = false) {
  return {pid, parent, name, name, zombie};
}

TEST(MeetingProcesses, TopmostNonZombieProcessesOfTheFamily) {
  const std::vector<ProcessEntry> processes = {process(10, "zoom"), process(11, "zoom", 10), process(12, "ZoomLinux", 1, true),
                                               process(20, "teams"), process(30, "bash"), process(40, "firefox-bin")};
  EXPECT_EQ(find_app_processes(processes, "us.zoom.xos"), (std::vector<MeetingAppProcess>{{"us.zoom.xos", "zoom", 10}}));
  EXPECT_EQ(find_app_processes(processes, "com.microsoft.teams"),
            (std::vector<MeetingAppProcess>{{"com.microsoft.teams", "teams", 20}}));
  // Listed under the first row of its family.
  EXPECT_EQ(list_meeting_app_processes(processes),
            (std::vector<MeetingAppProcess>{{"us.zoom.xos", "zoom", 10},
                                            {"com.microsoft.teams2", "teams", 20},
                                            {"org.mozilla.firefox", "firefox-bin", 40}}));
}

TEST(MeetingInspection, OneRecordPerReadableWindow) {
  FakeDesktop desktop;
  desktop.process_list = {process(20, "teams"), process(40, "firefox")};
  desktop.window_list = {{1, 20, "Meeting | Microsoft Teams"}, {2, 40, "Some page"}, {3, 20, "Unreadable"},
                         {4, 20, "Huge"}};
  desktop.snapshots.emplace(1, teams_in_call());
  desktop.snapshots.emplace(2, AxSnapshot{});
  auto huge = teams_in_call();
  huge.complete = false;
  desktop.snapshots.emplace(4, huge);
  EXPECT_EQ(json::to_text(inspect_meeting_windows(desktop)),
            R"([{"activeCall":true,"app":{"id":"com.microsoft.teams2","name":"teams"},"pid":20,)"
            R"("platform":"microsoftTeams","surface":"native","accessibilityTrusted":true,)"
            R"("windowTitle":"Meeting | Microsoft Teams","warnings":[]},)"
            R"({"activeCall":false,"app":{"id":"org.mozilla.firefox","name":"firefox"},"pid":40,"platform":"unknown",)"
            R"("surface":"web","accessibilityTrusted":true,"windowTitle":null,)"
            R"("warnings":["AT-SPI found no uniquely validated active meeting controls"]},)"
            R"({"activeCall":false,"app":{"id":"com.microsoft.teams2","name":"teams"},"pid":20,)"
            R"("platform":"microsoftTeams","surface":"native","accessibilityTrusted":true,"windowTitle":null,)"
            R"("warnings":["AT-SPI snapshot was incomplete","AT-SPI found no uniquely validated active meeting controls"]}])");
  desktop.unavailable = "failed to connect to the AT-SPI accessibility bus: no bus";
  EXPECT_TRUE(inspect_meeting_windows(desktop).empty());
}

TEST(MeetingChatCapture, OneMicActiveAppWithOneChatSurface) {
  FakeDesktop desktop;
  desktop.process_list = {process(10, "zoom")};
  desktop.window_list = {{7, 10, "Zoom Meeting"}};
  desktop.snapshots.emplace(7, fixture("zoom-native.json"));
  const auto result = capture_meeting_chat(desktop, {"zoom"});
  ASSERT_TRUE(result.app);
  EXPECT_EQ(*result.app, (detect::MeetingApp{"us.zoom.xos", "zoom"}));
  EXPECT_EQ(result.platform, MeetingPlatform::Zoom);
  EXPECT_EQ(result.surface, detect::MeetingSurface::Native);
  EXPECT_EQ(result.messages.size(), 3u);
  EXPECT_TRUE(result.warnings.empty());
  ASSERT_TRUE(result.context_id);
  EXPECT_EQ(*result.context_id, detect::hash_chat_context("zoom", {"window:1", "scope:2", "composer:3"}));
  EXPECT_EQ(capture_meeting_chat(desktop, {"zoom"}).context_id, result.context_id);
}

TEST(MeetingChatCapture, WarningsInTheOrderTheyArise) {
  FakeDesktop desktop;
  const auto warnings = [&](std::vector<std::string> ids) { return capture_meeting_chat(desktop, ids).warnings; };
  using W = std::vector<std::string>;
  EXPECT_EQ(warnings({}), W{"meeting chat capture requires exactly one active supported meeting app; received 0"});
  EXPECT_EQ(warnings({"zoom", "firefox", "pacat"}),
            W{"meeting chat capture requires exactly one active supported meeting app; received 2"});
  const auto none = capture_meeting_chat(desktop, {"zoom"});
  EXPECT_EQ(none.warnings, (W{"the mic-active Linux meeting app has no running process",
                              "the mic-active Linux meeting app has no visible top-level window",
                              "meeting chat capture requires exactly one validated visible AT-SPI chat surface; found 0"}));
  EXPECT_EQ(none.platform, MeetingPlatform::Zoom);
  EXPECT_FALSE(none.app);
  desktop.unavailable = "failed to connect to the AT-SPI accessibility bus: no bus";
  EXPECT_EQ(warnings({"zoom"}), W{"failed to connect to the AT-SPI accessibility bus: no bus"});
  desktop.unavailable.reset();

  desktop.process_list = {process(10, "zoom")};
  desktop.window_list = {{7, 10, "Zoom \"Meeting\""}, {8, 10, std::nullopt}, {9, 10, "Chat"}, {11, 10, "Chat 2"}};
  auto incomplete = fixture("zoom-native.json");
  incomplete.complete = false;
  desktop.snapshots.emplace(7, incomplete);
  desktop.snapshots.emplace(8, incomplete);
  desktop.snapshots.emplace(9, fixture("zoom-native.json"));
  desktop.snapshots.emplace(11, fixture("zoom-native.json"));
  EXPECT_EQ(warnings({"zoom"}), (W{R"(refusing an incomplete AT-SPI snapshot for window Some("Zoom \"Meeting\""))",
                                   "refusing an incomplete AT-SPI snapshot for window None",
                                   "meeting chat capture requires exactly one validated visible AT-SPI chat surface; found 2"}));
  desktop.enumeration_error = "cannot open display :9";
  EXPECT_EQ(warnings({"zoom"}).front(), "failed to enumerate Linux meeting windows: cannot open display :9");
}

TEST(MeetingChatSend, TheRefusal) {
  EXPECT_EQ(json::to_text(meeting_chat_send_refusal()),
            R"({"sent":false,"app":null,"platform":"unknown","surface":"unknown","inputLabel":null,"sendAction":null,)"
            R"("warnings":["meeting chat AX send is only available on macOS and Linux"]})");
}

}  // namespace
}  // namespace detect_plugin
