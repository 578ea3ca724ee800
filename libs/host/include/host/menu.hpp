#pragma once
// Clicks on menu items (the tray's or a window's), as the application-wide menu-event handlers see them.
#include <string>

namespace host {

struct MenuEvent {
  std::string id;  // the clicked item's id
};

}  // namespace host
