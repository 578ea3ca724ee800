#include "actor/registry.hpp"

#include <mutex>
#include <unordered_map>

#include "actor/detail/core.hpp"
#include "name_registry.hpp"

namespace actor {
namespace detail {

namespace {

struct Registry {
  std::mutex mutex;
  // Weak: an actor whose runtime went away without ending it must not hold its name forever.
  std::unordered_map<std::string, std::weak_ptr<CoreBase>> names;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

bool register_name(const std::string& name, const std::shared_ptr<CoreBase>& core) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& slot = r.names[name];
  if (auto holder = slot.lock(); holder && !holder->is_stopped()) return false;
  slot = core;
  return true;
}

void release_name(const std::string& name, const CoreBase* core) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.names.find(name);
  if (it == r.names.end()) return;
  auto holder = it->second.lock();
  if (!holder || holder.get() == core) r.names.erase(it);
}

}  // namespace detail

std::optional<ActorCell> where_is(const std::string& name) {
  auto& r = detail::registry();
  std::lock_guard lock(r.mutex);
  auto it = r.names.find(name);
  if (it == r.names.end()) return std::nullopt;
  auto holder = it->second.lock();
  if (!holder || holder->is_stopped()) return std::nullopt;
  return ActorCell(std::move(holder));
}

}  // namespace actor
