#pragma once
// Managed state: at most one value per type, placed once and looked up by type for the life of the
// application. Placing a type twice and asking for a type never placed are programming errors (panics).
#include <base/panic.hpp>

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace host {

class StateMap {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [_, inserted] = values_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) base::panic(std::string("state already managed for type ") + typeid(T).name());
  }

  // Takes every value of `other`; a type managed in both is a panic.
  void adopt(StateMap&& other) {
    std::scoped_lock lock(mutex_, other.mutex_);
    for (auto& [type, value] : other.values_)
      if (!values_.try_emplace(type, std::move(value)).second)
        base::panic(std::string("state already managed for type ") + type.name());
    other.values_.clear();
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  template <class T>
  T& get() const {
    auto value = try_get<T>();
    if (!value) base::panic(std::string("state not managed for type ") + typeid(T).name());
    return *value;  // the map keeps the value alive until the application ends
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace host
