#include "cancellable_step.hpp"

#include "base/uuid.hpp"

namespace db_app::detail {

RezavovivResult<std::string> new_random_uuid() {
  auto made = base::new_uuid_v4();
  if (!made) return rezavoviv_fail(db_core::Error::io("the operating system's random source failed"));
  return std::move(*made);
}

}  // namespace db_app::detail
