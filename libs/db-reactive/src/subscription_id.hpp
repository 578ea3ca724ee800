#pragma once
#include <string>

namespace db_reactive {

// A random version-4 UUID from the operating system's generator, lower-case hyphenated (36 bytes).
std::string new_subscription_id();

}  // namespace db_reactive
