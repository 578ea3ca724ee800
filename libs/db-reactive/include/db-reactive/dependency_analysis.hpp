#pragma once
// Which tables a live query reads, found once per subscription from its query plan: every SCAN and
// SEARCH row of "EXPLAIN QUERY PLAN" names an object (by its alias when the query gave one); aliases are
// mapped back to tables by a light scan of the SQL text after FROM and JOIN; each name is resolved
// through the schema catalog. A row naming neither (an alias inside a view's definition, a table after
// a comma) makes every table the statement reads, as SQLite's authorizer reports it, a dependency. A view or a virtual table other than fts5 named by the plan, a plan that
// names nothing watchable, or any database error makes the query non-reactive, with the reason.
//
//   auto analysis = co_await analyse_query_dependencies(db, cache, "SELECT * FROM notes n WHERE n.id = ?");
//   // reactive {table notes}
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "async/core.hpp"
#include "db-core/db.hpp"
#include "db-reactive/records.hpp"
#include "db-reactive/schema_catalog.hpp"

namespace db_reactive {

// Never fails: every failure becomes a non-reactive analysis whose reason is the failure's text. The plan
// is asked for each statement of the text, without parameters and without running anything.
async::Task<DependencyAnalysis> analyse_query_dependencies(db_core::Db db, SchemaCatalogCache cache, std::string sql);

// The steps, exposed for tests.
using AliasMap = std::unordered_map<std::string, std::string>;
AliasMap collect_table_aliases(std::string_view sql, const std::unordered_set<std::string>& names);
// The object word of a "SCAN x ..." or "SEARCH x ..." plan row; none for other rows.
std::optional<std::string_view> plan_detail_object(std::string_view detail);
// Strips ( ) , ; from both ends, a schema qualifier, and one pair of `` [] or "" quotes.
std::string normalise_identifier(std::string_view token);

struct UnsupportedObject {
  std::string name;
  std::string reason;
};
std::expected<DependencyTarget, UnsupportedObject> resolve_plan_object(
    const std::unordered_map<std::string, CatalogObject>& objects, const std::string& name);

}  // namespace db_reactive
