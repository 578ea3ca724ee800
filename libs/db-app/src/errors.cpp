#include "db-app/errors.hpp"

namespace db_app {

std::string AppMigrationError::to_string() const {
  return std::visit(
      [](const auto& carried) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(carried)>, FixedTextError>)
          return carried.text;
        else
          return carried.to_string();
      },
      value_);
}

}  // namespace db_app
