#pragma once
// What each window's pages may call: the capability table of the app's windows, for the plugins'
// commands and the app's own. A command that no grant names is refused.
#include <host/permissions.hpp>

namespace brevanto {

void grant_window_capabilities(host::PermissionTables& tables);

}  // namespace brevanto
