#pragma once
// Logging with fields gathered at run time, for events whose optional fields are left out when absent.
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace base::log {

void emit_fields(Level level, std::string_view target, std::string_view name, std::vector<Field> fields);

}  // namespace base::log
