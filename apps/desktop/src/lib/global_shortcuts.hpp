#pragma once
// The framework's global-shortcut facility, added to the running application at set-up.
#include <host/app_handle.hpp>

namespace brevanto {

// Adds the "global-shortcut" plugin with nothing registered. Where the desktop offers no key grabs
// (no X11 display, a Wayland session) it logs the warning "Global shortcuts are unavailable" with the
// reason and the application goes on without them.
void register_global_shortcuts(const host::AppHandle& app);

}  // namespace brevanto
