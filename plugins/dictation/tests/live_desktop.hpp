#pragma once
// The live desktop of the insertion tests and benchmark: a private bus with its accessibility bus, the
// GTK fixture windows (tests/e2e/tools meeting_window) opened on the display, and the wait for one of
// them to take the focus.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <accessibility/client.hpp>
#include <test-support/accessibility_bus.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include "dictation-plugin/insertion.hpp"

namespace dictation {

struct LiveDesktop {
  test_support::PrivateBus bus;
  test_support::ScopedEnv env;
  std::optional<test_support::AccessibilityBus> a11y;
  test_support::TempDir dir;
  std::string fixture;
  std::vector<test_support::ChildProcess> windows;
  explicit LiveDesktop(std::string fixture_program) : fixture(std::move(fixture_program)) {
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    a11y.emplace(bus);
  }
  // A fixture window; it takes the keyboard focus (its last entry). Its entries' texts go to the file.
  std::filesystem::path open(std::vector<std::string> args) {
    const auto texts = dir.path() / ("texts-" + std::to_string(windows.size()));
    args.insert(args.begin(), fixture);
    args.insert(args.end(), {"--text-file", texts.string()});
    windows.push_back(test_support::spawn_process(args));
    return texts;
  }
};

inline std::string read_texts(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

template <class F>
bool eventually(F done, int attempts = 300) {
  for (int i = 0; i < attempts && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

// The capture once the new window has the focus and its entry registered on the bus.
inline std::expected<std::string, std::string> capture_when(const std::string& name, const InsertionPlatform& platform) {
  std::expected<std::string, std::string> captured = std::unexpected("not asked");
  eventually([&] {
    auto focused = accessibility::Client::shared().focused_element();
    if (!focused || !*focused || (*focused)->name != name) return false;
    captured = capture_focus_target(platform);
    return true;
  });
  return captured;
}

}  // namespace dictation
