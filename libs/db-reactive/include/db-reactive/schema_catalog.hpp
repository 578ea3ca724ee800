#pragma once
// The schema catalog: the database's tables, views, virtual tables and shadow tables, read from
// "PRAGMA table_list" and sqlite_master and cached under the "PRAGMA schema_version" it was read at.
// Only tables and fts5 virtual tables (with their shadow tables) lead to dependency targets; views,
// indexes, triggers and other virtual tables do not.
//
//   SchemaCatalogCache cache;
//   auto catalog = co_await load_schema_catalog(cache, db, false);  // reread only when the schema changed
//   (*catalog)->name_targets.at("notes_fts_data")                    // {virtual_table notes_fts}
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "async/core.hpp"
#include "async/mutex.hpp"
#include "db-core/db.hpp"
#include "db-core/error.hpp"
#include "db-reactive/records.hpp"

namespace db_reactive {

struct CatalogObjectKind {
  enum class Type { Table, View, Virtual, Shadow };
  Type type = Type::Table;
  std::optional<std::string> module;  // Virtual: the module name in ASCII lower case, when known
  bool operator==(const CatalogObjectKind&) const = default;
};

struct CatalogObject {
  std::string name;
  CatalogObjectKind kind;
  bool operator==(const CatalogObject&) const = default;
};

struct SchemaCatalog {
  // Every object "PRAGMA table_list" reports (any schema), keyed by name; SQLite's own "sqlite_" tables
  // left out.
  std::unordered_map<std::string, CatalogObject> objects;
  // The names of tables, views and virtual tables (not shadow tables).
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, TargetSet> name_targets;
  std::map<DependencyTarget, std::set<std::string>> target_names;
  std::int64_t schema_version = 0;
  bool operator==(const SchemaCatalog&) const = default;
};

// Shared by every copy; holds the catalog loaded last (nothing before the first successful load).
class SchemaCatalogCache {
 public:
  SchemaCatalogCache();

 private:
  friend async::Task<std::expected<std::shared_ptr<const SchemaCatalog>, db_core::Error>> load_schema_catalog(
      SchemaCatalogCache cache, db_core::Db db, bool force);
  struct State {
    async::Mutex mutex;  // held across a reload, so concurrent callers reload once
    std::shared_ptr<const SchemaCatalog> catalog;
  };
  std::shared_ptr<State> state_;
};

// The catalog at the current schema version: the cached one when its version matches and `force` is
// off, else read again and cached. A failed read leaves the cache as it was. The snapshot never changes.
async::Task<std::expected<std::shared_ptr<const SchemaCatalog>, db_core::Error>> load_schema_catalog(
    SchemaCatalogCache cache, db_core::Db db, bool force);

// The module a CREATE VIRTUAL TABLE text names after " USING ", in ASCII lower case; none when absent.
std::optional<std::string> virtual_table_module(std::string_view sql);
// The virtual_table target of `name` when `module` is fts5 (any case); none otherwise.
std::optional<DependencyTarget> virtual_table_target(const std::string& name, const std::optional<std::string>& module);
// An fts5 table's shadow table names (_config, _content, _data, _docsize, _idx); none for other modules.
std::vector<std::string> fts5_shadow_table_names(const std::string& name, const std::optional<std::string>& module);

// Builds a catalog from the rows of the two schema statements (exposed for tests).
struct SchemaText {
  std::string type;
  std::optional<std::string> sql;
};
struct TableListRow {
  std::string name;
  std::string type;
};
SchemaCatalog build_schema_catalog(std::int64_t schema_version,
                                   const std::unordered_map<std::string, SchemaText>& schema_text,
                                   const std::vector<TableListRow>& table_list);

}  // namespace db_reactive
