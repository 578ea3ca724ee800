#include "e2ee/error.hpp"

#include <array>

namespace e2ee {

std::string_view E2eeError::message() const {
  static constexpr std::array<std::string_view, kKinds> kMessages = {
      "the recovery key is invalid",
      "the workspace ID is invalid",
      "the encrypted payload is invalid",
      "the encrypted payload was created with an unavailable key",
      "the E2EE writer ID is invalid",
      "the encrypted payload failed authentication",
      "cryptographic randomness is unavailable",
      "the device enrollment key is invalid",
      "the device enrollment package is invalid",
      "the member identity key is invalid",
      "the workspace key grant is invalid",
  };
  return kMessages[kind_];
}

std::string_view e2ee_error_display(E2eeError error) { return error.message(); }

}  // namespace e2ee
