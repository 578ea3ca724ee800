#include "storage/io_error.hpp"

namespace storage {

IoError IoError::from_errno(int error, std::string prefix) {
  return from_code(std::error_code(error, std::generic_category()), std::move(prefix));
}

IoError IoError::from_code(std::error_code code, std::string prefix) {
  auto text = code.message() + " (os error " + std::to_string(code.value()) + ")";
  return IoError{prefix.empty() ? text : prefix + text, code};
}

}  // namespace storage
