#pragma once
// What the front end learns about the machine and the build.
#include <host/types.hpp>
#include <json/schema.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace misc_plugin {

struct DeviceInfo {
  std::string platform;
  std::string arch;
  std::uint64_t total_memory_bytes = 0;
  std::string os_version;
  std::string app_version;
  std::optional<std::string> build_hash;
  std::optional<std::string> locale;
};

constexpr auto json_schema(json::tag<DeviceInfo>) {
  return json::record<DeviceInfo>("DeviceInfo", json::field("platform", &DeviceInfo::platform),
                                  json::field("arch", &DeviceInfo::arch),
                                  json::field("totalMemoryBytes", &DeviceInfo::total_memory_bytes),
                                  json::field("osVersion", &DeviceInfo::os_version),
                                  json::field("appVersion", &DeviceInfo::app_version),
                                  json::field("buildHash", &DeviceInfo::build_hash).skip_if_none(),
                                  json::field("locale", &DeviceInfo::locale).skip_if_none());
}

// The commit the build was made from: 40 lower-case hexadecimal digits (zeros outside a git checkout).
const std::string& build_hash();

// PRETTY_NAME of os-release, unquoted; empty when it cannot be read.
std::string os_version(const std::filesystem::path& os_release = "/etc/os-release");

// Total physical memory; 0 when unknown.
std::uint64_t total_memory_bytes();

// The resident memory of this process (VmRSS in `status`); "current process not found" when unreadable.
std::expected<std::uint64_t, std::string> process_memory_bytes(
    const std::filesystem::path& status = "/proc/self/status");

DeviceInfo device_info(const std::string& app_version, std::optional<std::string> locale);

}  // namespace misc_plugin

template <>
struct host::Describe<misc_plugin::DeviceInfo> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using Kind = host::TypeDesc::Kind;
    return types.add({"DeviceInfo",
                      host::Record{{{"platform", host::TypeDesc::of(Kind::string)},
                                    {"arch", host::TypeDesc::of(Kind::string)},
                                    {"totalMemoryBytes", host::TypeDesc::of(Kind::u64)},
                                    {"osVersion", host::TypeDesc::of(Kind::string)},
                                    {"appVersion", host::TypeDesc::of(Kind::string)},
                                    {"buildHash", host::TypeDesc::of(Kind::string), true},
                                    {"locale", host::TypeDesc::of(Kind::string), true}}},
                      "The device and build, for diagnostics."});
  }
};
