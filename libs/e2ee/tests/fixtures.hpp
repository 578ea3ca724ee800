#pragma once
// Fixed keys of the golden vectors: the recovery key 00 01 .. 1f and the workspace key derived from it.
#include <array>
#include <cstdint>
#include <string>

#include "e2ee/keys.hpp"

namespace e2ee_test {

inline constexpr const char* kWorkspaceId = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
inline constexpr const char* kAccountId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kOtherAccountId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
inline constexpr const char* kWriterId = "0123456789abcdef0123456789abcdef";

inline e2ee::RecoveryKey fixed_recovery_key(std::uint8_t first = 0) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return e2ee::RecoveryKey(bytes);
}

inline e2ee::WorkspaceKey fixed_workspace_key() { return *e2ee::e2ee_workspace_key(fixed_recovery_key(), kWorkspaceId); }

}  // namespace e2ee_test
