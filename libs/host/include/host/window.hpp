#pragma once
// Windows as the application sees them, whatever backend draws them.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace host {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

// Geometry in logical pixels: physical pixels divided by the scale factor, unrounded.
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

// A display as the window system reports it, in physical pixels. The work area is the part that
// panels and task bars leave free.
struct Monitor {
  std::string name;
  Position position;
  Size size;
  Position work_position;
  Size work_size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// The monitor that holds the largest part of the rectangle; none when it overlaps no monitor.
const Monitor* monitor_for_rect(const std::vector<Monitor>& monitors, Position position, Size size);
// The monitor whose bounds contain the point.
const Monitor* monitor_at_point(const std::vector<Monitor>& monitors, Position point);

// What a window is, besides its place and size. Sizes here are logical.
struct WindowAttributes {
  std::optional<Size> min_size;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool decorations = true;        // the desktop's title bar and borders
  bool shadow = true;
  bool transparent = false;       // window and web view drawn on a clear background
  bool always_on_top = false;
  bool focus_on_create = true;    // takes the focus when first shown
  bool focusable = true;
  bool skip_taskbar = false;      // no task-bar or pager entry
  bool content_protected = false; // asked to stay out of screen captures
  bool drag_drop = true;          // the toolkit's own file drag-and-drop (off: left to the page)
  bool fullscreen = false;
  bool operator==(const WindowAttributes&) const = default;
};

// Toggles of a live window.
enum class WindowFlag { decorations, always_on_top, fullscreen, focusable, content_protected };

struct WindowOptions {
  std::string label;
  std::string url = "/app";  // a path of the front end, with its query
  std::string title;         // empty: the product name
  Size size{1200, 800};      // inner size, logical
  std::optional<Position> position;  // outer top-left corner, physical
  bool visible = false;
  WindowAttributes attributes;
  // Script run in the main frame of every document the window loads, before the page's own scripts;
  // empty: none.
  std::string init_script;
};

struct WindowInfo {
  std::string label;
  std::string url;
  std::string title;
  Size size;          // inner size, physical
  Position position;  // outer top-left corner, physical
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  Size outer_size;    // with the frame, physical
  double scale_factor = 1.0;
  WindowAttributes attributes;
  bool ignore_cursor_events = false;  // pointer input passes through to what lies below
  std::string init_script;
  // Headless: the scripts handed to `eval`, oldest first (the last kWindowScriptsKept); the desktop
  // runs them instead.
  std::vector<std::string> evaluated_scripts;
};

inline constexpr std::size_t kWindowScriptsKept = 32;

struct WindowEvent {
  struct Resized { Size size; };
  struct Moved { Position position; };
  struct CloseRequested {};  // call prevent_close() to keep the window
  struct Destroyed {};
  struct Focused { bool focused; };
  struct Maximized { bool maximized; };  // maximized or restored

  using Kind = std::variant<Resized, Moved, CloseRequested, Destroyed, Focused, Maximized>;
  WindowEvent(std::string l, Kind k) : label(std::move(l)), kind(std::move(k)) {}

  std::string label;
  Kind kind;

  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

// A page finished loading in a window (headless: a connection joined with the window's label).
struct PageLoad {
  std::string label;
  std::string url;
};

}  // namespace host
