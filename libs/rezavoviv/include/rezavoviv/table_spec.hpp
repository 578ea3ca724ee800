#pragma once
// One table the sync extension is to synchronise; a list's order is the order of initialisation.
#include <cstdint>
#include <optional>
#include <string>

#include <json/schema.hpp>

namespace rezavoviv {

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

}  // namespace rezavoviv
