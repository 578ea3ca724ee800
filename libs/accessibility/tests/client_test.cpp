// The AT-SPI client: its role table, and a GTK window (the tree's fixture program, copied as "zoom")
// on a private accessibility bus under Xvfb, walked into a snapshot that the chat analysis reads.
#include "accessibility/client.hpp"

#include <detect/desktop.hpp>
#include <detect/meeting_ax/analysis.hpp>
#include <detect/meeting_ax/scope.hpp>
#include <test-support/accessibility_bus.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace accessibility {
namespace {

TEST(AtspiRoles, ToTheAxVocabulary) {
  EXPECT_EQ(ax_role(ATSPI_ROLE_PUSH_BUTTON, false), "AXButton");
  EXPECT_EQ(ax_role(ATSPI_ROLE_TOGGLE_BUTTON, false), "AXButton");
  EXPECT_EQ(ax_role(ATSPI_ROLE_ENTRY, false), "AXTextField");
  EXPECT_EQ(ax_role(ATSPI_ROLE_TEXT, true), "AXTextArea");
  EXPECT_EQ(ax_role(ATSPI_ROLE_PASSWORD_TEXT, false), "AXSecureTextField");
  EXPECT_EQ(ax_role(ATSPI_ROLE_LIST_ITEM, false), "AXRow");
  EXPECT_EQ(ax_role(ATSPI_ROLE_PAGE_TAB_LIST, false), "AXTabGroup");
  EXPECT_EQ(ax_role(ATSPI_ROLE_PAGE_TAB, false), "AXRadioButton");
  EXPECT_EQ(ax_role(ATSPI_ROLE_LABEL, false), "AXStaticText");
  EXPECT_EQ(ax_role(ATSPI_ROLE_TABLE_CELL, false), "AXCell");
  EXPECT_EQ(ax_role(ATSPI_ROLE_DOCUMENT_WEB, false), "AXWebArea");
  EXPECT_EQ(ax_role(ATSPI_ROLE_FRAME, false), "AXWindow");
  EXPECT_EQ(ax_role(ATSPI_ROLE_FILLER, false), "AXGroup");
  EXPECT_EQ(ax_role(ATSPI_ROLE_SCROLL_PANE, false), "AXScrollArea");
  EXPECT_EQ(ax_role(ATSPI_ROLE_LANDMARK, false), "AXLandmark");
  EXPECT_EQ(ax_role(ATSPI_ROLE_IMAGE, false), std::nullopt);
  EXPECT_EQ(ax_role(ATSPI_ROLE_CHECK_BOX, false), std::nullopt);
}

TEST(AtspiRoles, WhichNodesGetTheirRectangle) {
  EXPECT_TRUE(needs_bounding_rectangle(true, std::nullopt, std::nullopt));
  EXPECT_TRUE(needs_bounding_rectangle(false, "AXButton", std::nullopt));
  EXPECT_FALSE(needs_bounding_rectangle(false, "AXGroup", "x"));
  EXPECT_TRUE(needs_bounding_rectangle(false, "AXStaticText", " Write a message to Ana"));
  EXPECT_FALSE(needs_bounding_rectangle(false, "AXStaticText", "write a message to "));
}

// The private bus, its accessibility bus and the window, once for the process: the client stays
// connected to the first accessibility bus it reached (repeated runs reuse them).
struct Scene {
  test_support::PrivateBus bus;
  test_support::ScopedEnv env;
  std::optional<test_support::AccessibilityBus> a11y;
  test_support::TempDir dir;
  test_support::ChildProcess window;
  Scene() {
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    a11y.emplace(bus);
    const auto zoom = dir.path() / "zoom";
    std::filesystem::copy_file(MEETING_WINDOW, zoom);
    window = test_support::spawn_process({zoom.string(), "--title", "Zoom Meeting", "--button", "Leave", "--panel",
                                          "Meeting chat", "--label", "Ana, 10:42 AM, hello team", "--label",
                                          "Bo, 10:43 AM, see https://x.test/a", "--entry", "Message everyone"});
  }
};

Scene& shared_scene() {
  static Scene scene;
  return scene;
}

// A GTK window standing in for Zoom: its tree over AT-SPI is the chat analysis's input.
TEST(AtspiClient, WalksAMeetingWindowIntoASnapshot) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (the xvfb-run test runs it)";
  auto& scene = shared_scene();
  auto& window = scene.window;
  std::expected<detect::AxSnapshot, std::string> snapshot = std::unexpected("not asked");
  // The window registers with the accessibility bus a moment after it starts.
  for (int attempt = 0; attempt < 500; ++attempt) {
    snapshot = Client::shared().snapshot_window(window.pid(), "Zoom Meeting", 42);
    if (snapshot && snapshot->nodes.size() > 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE(snapshot->complete);
  auto& nodes = snapshot->nodes;
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0].role, "AXWindow");
  EXPECT_EQ(nodes[0].name, "Zoom Meeting");
  EXPECT_EQ(nodes[0].path, detect::NodePath{});
  auto find = [&](std::string_view role, std::string_view name) -> const detect::AxNode* {
    for (const auto& node : nodes)
      if (node.role == role && node.name == name) return &node;
    return nullptr;
  };
  const auto* leave = find("AXButton", "Leave");
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->enabled, detect::kAxEnabled);
  ASSERT_TRUE(leave->bounds);
  EXPECT_GT(leave->bounds->width, 0);
  const auto* entry = find("AXTextField", "Message everyone");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->editable);
  EXPECT_TRUE(find("AXGroup", "Meeting chat"));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i].index, i);
    EXPECT_EQ(nodes[i].id, detect::ax_node_id(42, nodes[i]));
  }

  auto scope = detect::locate_chat_scope_and_composer(detect::MeetingPlatform::Zoom, nodes);
  ASSERT_TRUE(scope);
  detect::mark_chat_scope(detect::MeetingPlatform::Zoom, scope->scope, nodes);
  const auto messages = detect::extract_chat_messages(detect::MeetingPlatform::Zoom, false, nodes);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].sender, "Ana");
  EXPECT_EQ(messages[0].text, "hello team");
  EXPECT_EQ(messages[1].links, std::vector<std::string>{"https://x.test/a"});
  // The same window again: the same ids, so the same context.
  auto again = Client::shared().snapshot_window(window.pid(), "Zoom Meeting", 42);
  ASSERT_TRUE(again);
  EXPECT_EQ(detect::native_chat_context_id(detect::MeetingPlatform::Zoom, again->nodes),
            detect::native_chat_context_id(detect::MeetingPlatform::Zoom, nodes));

  // The fixture gives its entry the keyboard focus (and, without a window manager, takes the X input
  // focus itself); the focus-in reaches the accessibility bus a moment later.
  auto focused = Client::shared().focused_element();
  for (int attempt = 0; attempt < 200 && focused && !*focused; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    focused = Client::shared().focused_element();
  }
  ASSERT_TRUE(focused) << focused.error();
  ASSERT_TRUE(*focused);
  EXPECT_EQ((*focused)->name, "Message everyone");
  EXPECT_EQ((*focused)->role, "AXTextField");
  EXPECT_TRUE((*focused)->editable);
  EXPECT_TRUE((*focused)->enabled);
  EXPECT_FALSE((*focused)->password);
  EXPECT_EQ((*focused)->pid, window.pid());
  EXPECT_NE((*focused)->identity.find(":/"), std::string::npos);
  EXPECT_EQ(Client::shared().focused_element()->value().identity, (*focused)->identity);

  EXPECT_FALSE(Client::shared().snapshot_window(window.pid() + 100000, std::nullopt, 1));

  // Bare Xvfb keeps no _NET_CLIENT_LIST: the root's children are read, and GTK's unmapped leader
  // window of the same process is no visible window.
  const auto windows = detect::enumerate_windows({window.pid()});
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_EQ(windows->size(), 1u);
  EXPECT_EQ((*windows)[0].title, "Zoom Meeting");
  EXPECT_EQ((*windows)[0].pid, window.pid());
  EXPECT_TRUE(detect::enumerate_windows({})->empty());
  const auto processes = detect::list_processes();
  const auto process = std::find_if(processes.begin(), processes.end(),
                                    [&](const detect::ProcessEntry& p) { return p.pid == window.pid(); });
  ASSERT_NE(process, processes.end());
  EXPECT_EQ(process->exe_name, "zoom");
  EXPECT_EQ(process->parent, getpid());
  EXPECT_FALSE(process->zombie);
}

// Another application decides how long its texts are: a chat line of 100,000 characters (a hostile
// or broken window) reaches the snapshot, and so the chat analysis, cut to its bound, and a window of
// many long names gives an incomplete snapshot.
TEST(AtspiClient, CutsAWindowsLongTextsToTheirBound) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (the xvfb-run test runs it)";
  auto& scene = shared_scene();
  const auto zoom = scene.dir.path() / "zoom-long";
  std::filesystem::copy_file(MEETING_WINDOW, zoom, std::filesystem::copy_options::overwrite_existing);
  const std::string line = "Ana, 10:42 AM, " + std::string(100'000, 'x');
  auto window = test_support::spawn_process({zoom.string(), "--title", "Long lines", "--label", line});
  std::optional<std::string> name;
  for (int attempt = 0; attempt < 500 && !name; ++attempt) {
    auto snapshot = Client::shared().snapshot_window(window.pid(), "Long lines", 7);
    if (snapshot) {
      for (const auto& node : snapshot->nodes)
        if (node.role == "AXStaticText" && node.name && node.name->starts_with("Ana")) name = node.name;
    }
    if (!name) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(name);
  EXPECT_EQ(name->size(), detect::kMaxAxTextBytes);
  EXPECT_TRUE(*name == line.substr(0, detect::kMaxAxTextBytes));

  // 300 names of 16 KiB pass the bound of all of a snapshot's texts: the walk stops there, incomplete
  // (which the chat capture refuses).
  auto flood = test_support::spawn_process({zoom.string(), "--title", "Flood", "--long-names", "300"});
  std::expected<detect::AxSnapshot, std::string> snapshot = std::unexpected("not asked");
  for (int attempt = 0; attempt < 500; ++attempt) {
    snapshot = Client::shared().snapshot_window(flood.pid(), "Flood", 8);
    if (snapshot && !snapshot->complete) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_FALSE(snapshot->complete);
  std::size_t kept = 0;
  for (const auto& node : snapshot->nodes) kept += node.name ? node.name->size() : 0;
  EXPECT_LE(kept, detect::kMaxSnapshotTextBytes);
  EXPECT_GT(kept, detect::kMaxSnapshotTextBytes - 2 * detect::kMaxAxTextBytes);
}

}  // namespace
}  // namespace accessibility
