#include "host/types.hpp"

#include <base/panic.hpp>

namespace host {

namespace {
bool same_shape(const NamedType& a, const NamedType& b) { return a.shape == b.shape; }
}  // namespace

TypeDesc TypeRegistry::add(NamedType type) {
  if (auto found = index_.find(type.name); found != index_.end()) {
    if (!same_shape(types_[found->second], type)) base::panic("two different types named " + type.name);
    return TypeDesc::named_ref(type.name);
  }
  auto ref = TypeDesc::named_ref(type.name);
  index_.emplace(type.name, types_.size());
  types_.push_back(std::move(type));
  return ref;
}

void TypeRegistry::merge(const TypeRegistry& other) {
  for (const auto& type : other.types_) add(type);
}

}  // namespace host
