#include "db-app/migration_list.hpp"

#include <charconv>
#include <vector>

#include "scripts/steps.hpp"

namespace db_app {

std::span<const db_migrate::MigrationStep> app_migration_steps() {
  static const std::vector<db_migrate::MigrationStep> steps = [] {
    std::vector<db_migrate::MigrationStep> all;
    for (const auto* part : {&scripts::steps_001_020(), &scripts::steps_021_040(), &scripts::steps_041_060(),
                             &scripts::steps_061_085(), &scripts::steps_086_on()})
      all.insert(all.end(), part->begin(), part->end());
    return all;
  }();
  return steps;
}

std::string_view app_migration_script(std::int64_t version) {
  for (const auto& step : app_migration_steps()) {
    std::int64_t step_version = 0;
    const auto digits = step.id.substr(0, step.id.find('_'));
    std::from_chars(digits.data(), digits.data() + digits.size(), step_version);
    if (step_version == version) return step.sql;
  }
  return {};
}

}  // namespace db_app
