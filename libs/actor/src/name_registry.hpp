#pragma once
#include <string>

namespace actor::detail {

class CoreBase;

// Frees `name` if it is still held by `core`.
void release_name(const std::string& name, const CoreBase* core);

}  // namespace actor::detail
