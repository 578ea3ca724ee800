#pragma once
// The key table of the global-shortcut facility: each key's name and the X11 keysym it is grabbed by.
#include "host/global_shortcut.hpp"

#include <optional>
#include <string_view>

namespace host::stock::detail {

std::string_view key_name(Key key);
unsigned long key_keysym(Key key);
// Looks a key up by its name or short form, letter case ignored.
std::optional<Key> find_key(std::string_view token);

}  // namespace host::stock::detail
