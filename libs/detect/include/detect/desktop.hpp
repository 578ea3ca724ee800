#pragma once
// The desktop's processes and top-level windows as meeting detection reads them.
// Processes: /proc (id, parent, comm name, executable's base name, zombie), bounded reads, vanished
// processes skipped. Windows: X11 (`_NET_CLIENT_LIST` when a window manager keeps one, else the root's
// children), visible when mapped or iconic (WM_STATE), owned by `_NET_WM_PID`, titled by `_NET_WM_NAME`
// (else WM_NAME); X errors are trapped. The handle is the X window id; the list is ordered by it.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace detect {

struct ProcessEntry {
  std::int64_t pid = 0;
  std::int64_t parent = 0;
  std::string name;                     // /proc/<pid>/comm
  std::optional<std::string> exe_name;  // base name of /proc/<pid>/exe
  bool zombie = false;
  bool operator==(const ProcessEntry&) const = default;
};

std::vector<ProcessEntry> list_processes();

struct DesktopWindow {
  std::uint64_t handle = 0;
  std::int64_t pid = 0;
  std::optional<std::string> title;
  bool operator==(const DesktopWindow&) const = default;
};

// The visible top-level windows of the given processes; fails with the reason when there is no X
// display ("cannot open display <name>").
std::expected<std::vector<DesktopWindow>, std::string> enumerate_windows(const std::set<std::int64_t>& pids);

}  // namespace detect
