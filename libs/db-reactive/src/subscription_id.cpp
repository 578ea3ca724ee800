#include "subscription_id.hpp"

#include "base/panic.hpp"
#include "base/uuid.hpp"

namespace db_reactive {

std::string new_subscription_id() {
  auto id = base::new_uuid_v4();
  if (!id) base::panic("the system random generator failed");
  return std::move(*id);
}

}  // namespace db_reactive
