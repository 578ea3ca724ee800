#pragma once
// Tray icons and their menus, as values: a menu is a list of items built in order, an icon is made
// from an id, an image and a menu. The backend shows them (host/desktop_services.hpp); a click on an
// item reaches the application-wide menu-event handlers (AppHandle::on_menu_event) with the item's id,
// on the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct MenuItem {
  enum class Kind { text, check, separator };
  Kind kind = Kind::text;
  std::string id;
  // Shown as plain text: no markup and no mnemonic underscores.
  std::string text;
  bool enabled = true;
  bool checked = false;  // check items only
  // An accelerator text that does not parse ("Ctrl+N", "CmdOrCtrl+Q") is ignored.
  std::optional<std::string> accelerator;

  static MenuItem text_item(std::string id, std::string text, bool enabled = true,
                            std::optional<std::string> accelerator = std::nullopt) {
    return {Kind::text, std::move(id), std::move(text), enabled, false, std::move(accelerator)};
  }
  static MenuItem check_item(std::string id, std::string text, bool enabled, bool checked,
                             std::optional<std::string> accelerator = std::nullopt) {
    return {Kind::check, std::move(id), std::move(text), enabled, checked, std::move(accelerator)};
  }
  static MenuItem separator() { return {Kind::separator, {}, {}, true, false, std::nullopt}; }

  bool operator==(const MenuItem&) const = default;
};

class Menu {
 public:
  Menu& append(MenuItem item) {
    items_.push_back(std::move(item));
    return *this;
  }
  const std::vector<MenuItem>& items() const { return items_; }
  bool operator==(const Menu&) const = default;

 private:
  std::vector<MenuItem> items_;
};

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const TrayImage&) const = default;
};

struct TrayIconSpec {
  std::string id;
  TrayImage image;
  // Passed on; the Linux tray has no template images and ignores it.
  bool icon_as_template = false;
  Menu menu;
  // Passed on; the Linux tray opens the menu on either button and ignores it.
  bool menu_on_left_click = false;
};

}  // namespace host
