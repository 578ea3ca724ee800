#pragma once
// The cloud-sync table list every cloud-sync configuration built by the application carries.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rezavoviv/table_spec.hpp"

namespace db_app {

using rezavoviv::RezavovivTableSpec;

// The 23 entries in ascending table order; only `e2ee_records` is enabled. Built once per
// process on first use; copy it to own a list.
std::span<const RezavovivTableSpec> rezavoviv_table_specs();

}  // namespace db_app
