#pragma once
// The device fingerprint that identifies this machine to the cloud services: SipHash-1-3 with a
// zero key over the machine id's bytes and one 0xFF byte, in lower-case hexadecimal without
// leading zeros. Without a readable machine id, a random id made once per installation and kept
// in the application's data folder stands in, so that such machines do not all share one value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace misc_plugin {

// The fingerprint text of a non-empty machine id.
std::string fingerprint_of(std::string_view machine_id);

// fingerprint_of the machine id, else of the id in `install_id_file` (created when missing).
std::string device_fingerprint(const std::optional<std::string>& machine_id,
                               const std::filesystem::path& install_id_file);

// The machine's fingerprint: /etc/machine-id, else <data home>/<identifier>/install-id.
std::string device_fingerprint(const std::string& identifier);

}  // namespace misc_plugin
