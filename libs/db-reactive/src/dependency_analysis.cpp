#include "db-reactive/dependency_analysis.hpp"

#include <array>
#include <vector>

#include <sqlite3.h>

#include "read_only_scope.hpp"
#include "text.hpp"

namespace db_reactive {
namespace {

constexpr std::array<std::string_view, 15> kAliasStopWords{
    "ON",    "SET",   "JOIN",  "LEFT",   "WHERE",  "INNER",  "RIGHT",    "CROSS",
    "ORDER", "GROUP", "LIMIT", "UNION",  "HAVING", "EXCEPT", "INTERSECT"};

bool is_stop_word(std::string_view alias) {
  const auto upper = text::ascii_upper(alias);
  for (auto word : kAliasStopWords)
    if (upper == word) return true;
  return false;
}

bool is_edge_punctuation(char c) { return c == '(' || c == ')' || c == ',' || c == ';'; }

struct Plan {
  std::vector<std::string> details;     // the "detail" column of every plan row, in order
  std::unordered_set<std::string> reads;  // every table the statements read, as SQLite reports them
};

// The plan of every statement of `sql`.
std::expected<Plan, db_core::Error> plan_of(db_core::Connection& conn, std::string_view sql) {
  Plan out;
  ReadOnlyScope read_only(conn, &out.reads);
  auto& details = out.details;
  for (;;) {
    auto next = conn.prepare_next(sql);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return out;
    if (auto read_only = check_read_only(**next); !read_only) return std::unexpected(std::move(read_only.error()));
    const char* statement_text = sqlite3_sql((*next)->raw());
    auto plan = conn.prepare(std::string("EXPLAIN QUERY PLAN ") + (statement_text ? statement_text : ""));
    if (!plan) return std::unexpected(std::move(plan.error()));
    int detail_column = -1;
    for (int c = 0; c < plan->column_count(); ++c)
      if (plan->column_name(c) == "detail") detail_column = c;
    if (detail_column < 0) return std::unexpected(db_core::Error::other("query plan has no detail column"));
    for (;;) {
      auto row = plan->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      details.push_back(plan->column_text(detail_column));
    }
  }
}

std::string unsupported_text(const UnsupportedObject& object) {
  return "unsupported reactive dependency: " + object.name + " (" + object.reason + ")";
}

// The targets the plan rows name, or the text of the failure. A row that names neither a catalog
// object nor an alias written in the query (an alias inside a view's definition, a table after a
// comma in FROM, a subquery or a constant row) does not say what it reads; then every table that
// the statements read is a dependency, so that no table is dropped.
std::expected<TargetSet, std::string> targets_of_plan(const SchemaCatalog& catalog, const AliasMap& aliases,
                                                      const Plan& plan) {
  TargetSet targets;
  bool unnamed_reads = false;
  for (const auto& detail : plan.details) {
    const auto word = plan_detail_object(detail);
    if (!word) continue;
    auto name = normalise_identifier(*word);
    if (!catalog.names.contains(name)) {
      const auto alias = aliases.find(name);
      if (alias == aliases.end()) {
        unnamed_reads = true;
        continue;
      }
      name = alias->second;
    }
    auto target = resolve_plan_object(catalog.objects, name);
    if (!target) return std::unexpected(unsupported_text(target.error()));
    targets.insert(std::move(*target));
  }
  if (unnamed_reads) {
    for (const auto& name : plan.reads) {
      const auto found = catalog.objects.find(name);
      // A view's own tables are reported beside it; shadow tables are read by the full-text module
      // itself; the schema tables are not watched.
      if (found == catalog.objects.end()) continue;
      const auto type = found->second.kind.type;
      if (type == CatalogObjectKind::Type::View || type == CatalogObjectKind::Type::Shadow) continue;
      auto target = resolve_plan_object(catalog.objects, name);
      if (!target) return std::unexpected(unsupported_text(target.error()));
      targets.insert(std::move(*target));
    }
  }
  if (targets.empty()) return std::unexpected(std::string("query has no reactive dependencies"));
  return targets;
}

}  // namespace

std::string normalise_identifier(std::string_view token) {
  while (!token.empty() && is_edge_punctuation(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_edge_punctuation(token.back())) token.remove_suffix(1);
  if (const auto dot = token.rfind('.'); dot != std::string_view::npos) token.remove_prefix(dot + 1);
  if (token.size() >= 2) {
    const char first = token.front();
    const char last = token.back();
    if ((first == '`' && last == '`') || (first == '[' && last == ']') || (first == '"' && last == '"'))
      token = token.substr(1, token.size() - 2);
  }
  return std::string(token);
}

std::optional<std::string_view> plan_detail_object(std::string_view detail) {
  detail = text::trim(detail);
  std::string_view rest;
  if (detail.starts_with("SCAN ")) rest = detail.substr(5);
  else if (detail.starts_with("SEARCH ")) rest = detail.substr(7);
  else return std::nullopt;
  const auto begin = text::skip_space(rest);
  if (begin == rest.size()) return std::nullopt;
  return rest.substr(begin, text::find_space(rest, begin) - begin);
}

AliasMap collect_table_aliases(std::string_view sql, const std::unordered_set<std::string>& names) {
  const auto words = text::split_words(sql);
  std::vector<std::string> upper;
  upper.reserve(words.size());
  for (auto word : words) upper.push_back(text::ascii_upper(word));

  AliasMap aliases;
  auto record = [&](std::size_t table_at) {
    if (table_at >= words.size()) return;
    auto table = normalise_identifier(words[table_at]);
    if (!names.contains(table)) return;
    auto alias_at = table_at + 1;
    if (alias_at < words.size() && upper[alias_at] == "AS") ++alias_at;
    if (alias_at >= words.size()) return;
    auto alias = normalise_identifier(words[alias_at]);
    if (alias.empty() || is_stop_word(alias) || names.contains(alias)) return;
    aliases.insert_or_assign(std::move(alias), std::move(table));
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& word = upper[i];
    if (word == "FROM" || word == "JOIN") {
      record(i + 1);
    } else if ((word == "LEFT" || word == "INNER" || word == "RIGHT" || word == "CROSS") && i + 1 < words.size() &&
               upper[i + 1] == "JOIN") {
      record(i + 2);
    }
  }
  return aliases;
}

std::expected<DependencyTarget, UnsupportedObject> resolve_plan_object(
    const std::unordered_map<std::string, CatalogObject>& objects, const std::string& name) {
  const auto found = objects.find(name);
  if (found == objects.end()) return std::unexpected(UnsupportedObject{name, "object is not in the schema catalog"});
  const auto& kind = found->second.kind;
  switch (kind.type) {
    case CatalogObjectKind::Type::Table:
      return DependencyTarget::table(name);
    case CatalogObjectKind::Type::View:
      return std::unexpected(UnsupportedObject{name, "view expansion missing from query plan"});
    case CatalogObjectKind::Type::Virtual:
      if (!kind.module) return std::unexpected(UnsupportedObject{name, "virtual table with unknown module"});
      if (auto target = virtual_table_target(name, kind.module)) return *target;
      return std::unexpected(UnsupportedObject{name, "virtual table module `" + *kind.module + "`"});
    case CatalogObjectKind::Type::Shadow:
      break;
  }
  return std::unexpected(UnsupportedObject{name, "shadow table"});
}

async::Task<DependencyAnalysis> analyse_query_dependencies(db_core::Db db, SchemaCatalogCache cache, std::string sql) {
  auto catalog = co_await load_schema_catalog(cache, db, false);
  if (!catalog) co_return DependencyAnalysis::non_reactive(catalog.error().to_string());
  const auto aliases = collect_table_aliases(sql, (*catalog)->names);
  auto plan = co_await db.run([&](db_core::Connection& conn) { return plan_of(conn, sql); });
  if (!plan) co_return DependencyAnalysis::non_reactive(plan.error().to_string());
  auto targets = targets_of_plan(**catalog, aliases, *plan);
  if (!targets) co_return DependencyAnalysis::non_reactive(std::move(targets.error()));
  co_return DependencyAnalysis::reactive(std::move(*targets));
}

}  // namespace db_reactive
