#pragma once
// The static cloud-sync configuration: where the sync service is, how to authenticate, which tables
// it carries and how often it runs. Built from the environment at start-up (or for a signed-in
// account) and handed to the database plugin, which passes it to the sync runtime.
#include "db-app/table_specs.hpp"
#include "rezavoviv/runtime_config.hpp"

namespace db_app {

using rezavoviv::RezavovivApiKey;
using rezavoviv::RezavovivAuth;
using rezavoviv::RezavovivNoAuth;
using rezavoviv::RezavovivRuntimeConfig;
using rezavoviv::RezavovivToken;

}  // namespace db_app
