#pragma once
// The one error of every end-to-end encryption operation: a variant without data, stored in one byte,
// whose text form is a fixed English message that callers log, wrap and hand to the front end as it is.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace e2ee {

class E2eeError {
 public:
  enum Kind : std::uint8_t {
    InvalidRecoveryKey,              // "the recovery key is invalid"
    InvalidWorkspaceId,              // "the workspace ID is invalid"
    InvalidPayload,                  // "the encrypted payload is invalid"
    UnavailableKey,                  // "the encrypted payload was created with an unavailable key"
    InvalidWriterId,                 // "the E2EE writer ID is invalid"
    AuthenticationFailed,            // "the encrypted payload failed authentication"
    RandomnessUnavailable,           // "cryptographic randomness is unavailable"
    InvalidDeviceEnrollmentKey,      // "the device enrollment key is invalid"
    InvalidDeviceEnrollmentPackage,  // "the device enrollment package is invalid"
    InvalidMemberIdentityKey,        // "the member identity key is invalid"
    InvalidWorkspaceKeyGrant,        // "the workspace key grant is invalid"
  };
  static constexpr std::size_t kKinds = 11;

  constexpr E2eeError(Kind kind) : kind_(kind) {}  // NOLINT: a variant converts to its error
  constexpr Kind kind() const { return kind_; }
  std::string to_string() const { return std::string(message()); }
  std::string_view message() const;
  friend constexpr bool operator==(E2eeError, E2eeError) = default;
  friend std::ostream& operator<<(std::ostream& out, E2eeError error) { return out << error.message(); }

 private:
  Kind kind_;
};
static_assert(sizeof(E2eeError) == 1);

// The variant's message and nothing else.
std::string_view e2ee_error_display(E2eeError error);

}  // namespace e2ee
