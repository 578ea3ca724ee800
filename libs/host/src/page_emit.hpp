#pragma once
// The built-in command through which a page emits an event (host/page_emit.hpp).
#include "host/call.hpp"
#include "host/permissions.hpp"

namespace host {

// Answers the call: emits the event and resolves with null, or rejects with the reason.
void page_emit(const Call& call, const PermissionTables& tables);

}  // namespace host
