#include "search-plugin/search_records.hpp"

namespace search_plugin {

const char* entity_type_name(EntityType type) {
  switch (type) {
    case EntityType::session: return "session";
    case EntityType::human: return "human";
    case EntityType::organization: return "organization";
  }
  return "session";
}

std::optional<EntityType> entity_type_from_name(std::string_view name) {
  for (auto type : {EntityType::session, EntityType::human, EntityType::organization})
    if (name == entity_type_name(type)) return type;
  return std::nullopt;
}

}  // namespace search_plugin
