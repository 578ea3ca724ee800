#include "json/detail/value_writer.hpp"

#include <cmath>

namespace json::detail {

void ValueWriter::number(double value) {
  if (std::isfinite(value)) {
    put(value);
  } else {
    put(nullptr);
  }
}

nlohmann::json& ValueWriter::slot() {
  if (open_.empty()) return out_;
  nlohmann::json& container = *open_.back();
  if (container.is_array()) {
    container.push_back(nullptr);
    return container.back();
  }
  return container[key_];
}

void ValueWriter::open(nlohmann::json container) {
  nlohmann::json& placed = slot();
  placed = std::move(container);
  open_.push_back(&placed);
}

}  // namespace json::detail
