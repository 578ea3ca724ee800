#pragma once
// Stand-in for the sync extension's SQL functions, registered on one connection, with a
// log of calls and failure injection per function.
#include <sqlite3.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db-core/sqlite.hpp"

namespace db_migrate::testing {

struct FakeSyncExtension {
  std::set<std::string> enabled_tables;
  std::set<std::string> failing;   // function names that fail
  std::vector<std::string> calls;  // "function(table)" in call order

  void install(db_core::Connection& conn) {
    for (const char* name : {"rezavoviv_is_enabled", "rezavoviv_begin_alter", "rezavoviv_commit_alter"}) {
      bindings_.push_back(std::make_unique<Binding>(Binding{this, name}));
      sqlite3_create_function(conn.raw(), name, 1, SQLITE_UTF8, bindings_.back().get(), &call, nullptr, nullptr);
    }
  }

 private:
  struct Binding {
    FakeSyncExtension* self;
    std::string name;
  };

  static void call(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* binding = static_cast<Binding*>(sqlite3_user_data(context));
    auto* self = binding->self;
    const std::string table = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    self->calls.push_back(binding->name + "(" + table + ")");
    if (self->failing.contains(binding->name)) {
      sqlite3_result_error(context, ("injected failure of " + binding->name).c_str(), -1);
      return;
    }
    sqlite3_result_int(context, binding->name == "rezavoviv_is_enabled" ? self->enabled_tables.contains(table) : 1);
  }

  std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace db_migrate::testing
