// The stored migration list, split by list position over a few files.
#pragma once

#include <string_view>
#include <vector>

#include "db-migrate/migration.hpp"

namespace db_app::scripts {

const std::vector<db_migrate::MigrationStep>& steps_001_020();
const std::vector<db_migrate::MigrationStep>& steps_021_040();
const std::vector<db_migrate::MigrationStep>& steps_041_060();
const std::vector<db_migrate::MigrationStep>& steps_061_085();
const std::vector<db_migrate::MigrationStep>& steps_086_on();

}  // namespace db_app::scripts
