#pragma once
// Windows as the application sees them, whatever backend draws them.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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

struct WindowOptions {
  std::string label;
  std::string url = "/app";  // a path of the front end, with its query
  std::string title;         // empty: the product name
  Size size{1200, 800};
  std::optional<Position> position;
  bool visible = false;
};

struct WindowInfo {
  std::string label;
  std::string url;
  std::string title;
  Size size;
  Position position;
  bool visible = false;
  bool focused = false;
  bool maximized = false;
};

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
