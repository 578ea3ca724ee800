#pragma once
// A stable identifier of this machine: the systemd machine id, or D-Bus's copy of it on systems
// without systemd.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The first of "/etc/machine-id" and "/var/lib/dbus/machine-id" that can be read and is not blank,
// with surrounding white space removed; nothing when neither is.
std::optional<std::string> machine_id();

// The same rule over the given files, in order.
std::optional<std::string> machine_id(std::span<const std::filesystem::path> candidates);

}  // namespace platform
