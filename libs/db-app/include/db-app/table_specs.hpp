#pragma once
// The cloud-sync table list every cloud-sync configuration built by the application carries.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <json/schema.hpp>

namespace db_app {

struct RezavovivTableSpec {
  std::string table_name;
  std::optional<std::string> crdt_algo;
  std::optional<std::int64_t> init_flags;
  bool enabled = false;

  bool operator==(const RezavovivTableSpec&) const = default;
};

// The JSON form of an entry, as a configuration handed over whole carries it: `table_name` and
// `enabled` required, `crdt_algo` and `init_flags` missing or null for absent, `init_flags` a whole
// number in the signed 64-bit range, no key twice.
constexpr auto json_schema(json::tag<RezavovivTableSpec>) {
  return json::record<RezavovivTableSpec>("RezavovivTableSpec",
                                          json::field("table_name", &RezavovivTableSpec::table_name),
                                          json::field("crdt_algo", &RezavovivTableSpec::crdt_algo),
                                          json::field("init_flags", &RezavovivTableSpec::init_flags),
                                          json::field("enabled", &RezavovivTableSpec::enabled));
}

// The 23 entries in ascending table order; only `e2ee_records` is enabled. Built once per
// process on first use; copy it to own a list.
std::span<const RezavovivTableSpec> rezavoviv_table_specs();

}  // namespace db_app
