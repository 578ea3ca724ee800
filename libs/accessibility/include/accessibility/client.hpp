#pragma once
// Other applications' accessibility trees over AT-SPI (libatspi). Every AT-SPI call runs on one
// dedicated thread ("atspi"), with a 2 s D-Bus timeout, so a slow or hung application delays only the
// call that asks it; callers on any thread wait for their job. Two halves:
// - windows: a top-level window (an application's frame, found by process id and title) walked into an
//   `AxSnapshot` (4000 nodes, 32 levels and 4 MiB of texts at most, each text 16 KiB at most; roles in
//   the AX vocabulary);
// - focus: the element that has the keyboard focus now, its identity ("<bus name>:<object path>") and
//   its states, for text insertion (the dictation side).
// Other applications' texts never reach the log.
#include <detect/meeting_ax/snapshot.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace accessibility {

// The error every connection failure reads as (followed by AT-SPI's or D-Bus's text).
inline constexpr std::string_view kBusUnavailable = "failed to connect to the AT-SPI accessibility bus: ";
inline constexpr int kCallTimeoutMs = 2000;
// The most walks of one window a snapshot takes to read the same tree twice in a row.
inline constexpr int kSnapshotWalks = 4;

// The AX role of an AT-SPI role (AtspiRole), multi-line text areas told apart; none for the rest.
std::optional<std::string> ax_role(int atspi_role, bool multi_line);
// Whether the walk reads a node's screen rectangle (text inputs, buttons, menu items, and the static
// text of a "write a message to ..." prompt).
bool needs_bounding_rectangle(bool editable, const std::optional<std::string>& role,
                              const std::optional<std::string>& name);

struct FocusedElement {
  std::string identity;  // "<bus name>:<object path>", stable while the element lives
  std::int64_t pid = 0;
  std::optional<std::string> role;  // AX vocabulary
  std::optional<std::string> name;
  bool enabled = false;
  bool editable = false;
  bool focused = false;
  bool password = false;  // a password field (AXSecureTextField)
  bool operator==(const FocusedElement&) const = default;
};

class Client {
 public:
  // The process's one client (its thread starts on first use and lives as long as the process).
  static Client& shared();

  // The frame of process `pid` whose name is `title` (else the process's only frame), walked until two
  // walks in a row agree (else the snapshot is incomplete); the window id seeds the nodes' ids. Errors: kBusUnavailable + text, or "no accessible frame of process
  // <pid>", or AT-SPI's text.
  std::expected<detect::AxSnapshot, std::string> snapshot_window(std::int64_t pid, const std::optional<std::string>& title,
                                                                 std::uint64_t window_id);
  // Whether the accessibility bus answers: kBusUnavailable + text when it does not.
  std::expected<void, std::string> probe();
  // The element with the keyboard focus in an active frame, or none.
  std::expected<std::optional<FocusedElement>, std::string> focused_element();

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

 private:
  Client();
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace accessibility
