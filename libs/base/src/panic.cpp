#include "base/panic.hpp"

namespace base {

std::string describe_exception(const std::exception_ptr& error) {
  if (!error) return "unknown panic";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic";
  }
}

}  // namespace base
