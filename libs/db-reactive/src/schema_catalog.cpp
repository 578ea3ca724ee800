#include "db-reactive/schema_catalog.hpp"

#include "text.hpp"

namespace db_reactive {
namespace {

using Kind = CatalogObjectKind::Type;

struct SchemaRows {
  std::unordered_map<std::string, SchemaText> schema_text;
  std::vector<TableListRow> table_list;
};

std::expected<SchemaRows, db_core::Error> read_schema_rows(db_core::Connection& conn) {
  SchemaRows rows;
  auto master = conn.prepare("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
  if (!master) return std::unexpected(std::move(master.error()));
  for (;;) {
    auto row = master->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    std::optional<std::string> sql;
    if (master->column_type(2) != db_core::ValueType::null) sql = master->column_text(2);
    rows.schema_text.insert_or_assign(master->column_text(1), SchemaText{master->column_text(0), std::move(sql)});
  }

  auto list = conn.prepare("PRAGMA table_list");
  if (!list) return std::unexpected(std::move(list.error()));
  int name_column = -1;
  int type_column = -1;
  for (int c = 0; c < list->column_count(); ++c) {
    if (list->column_name(c) == "name") name_column = c;
    if (list->column_name(c) == "type") type_column = c;
  }
  if (name_column < 0 || type_column < 0) return std::unexpected(db_core::Error::other("PRAGMA table_list has no name or type column"));
  for (;;) {
    auto row = list->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    rows.table_list.push_back({list->column_text(name_column), list->column_text(type_column)});
  }
  return rows;
}

CatalogObjectKind kind_of(const TableListRow& row, const std::unordered_map<std::string, SchemaText>& schema_text) {
  if (row.type == "table") return {Kind::Table, {}};
  if (row.type == "view") return {Kind::View, {}};
  if (row.type == "shadow") return {Kind::Shadow, {}};
  const auto text = schema_text.find(row.name);
  if (row.type == "virtual") {
    std::optional<std::string> module;
    if (text != schema_text.end() && text->second.sql) module = virtual_table_module(*text->second.sql);
    return {Kind::Virtual, std::move(module)};
  }
  if (text != schema_text.end() && text->second.type == "view") return {Kind::View, {}};
  return {Kind::Table, {}};
}

void add_catalog_mapping(SchemaCatalog& catalog, const std::string& name, const DependencyTarget& target) {
  catalog.name_targets[name].insert(target);
  catalog.target_names[target].insert(name);
}

bool enclosed(std::string_view token, char open, char close) {
  return token.size() >= 2 && token.front() == open && token.back() == close;
}

}  // namespace

SchemaCatalogCache::SchemaCatalogCache() : state_(std::make_shared<State>()) {}

std::optional<std::string> virtual_table_module(std::string_view sql) {
  const auto match = text::ascii_upper(sql).find(" USING ");
  if (match == std::string::npos) return std::nullopt;
  const auto start = text::skip_space(sql, match + 7);
  auto end = text::find_space(sql, start);
  if (const auto paren = sql.find('(', start); paren != std::string_view::npos && paren < end) end = paren;
  auto token = sql.substr(start, end - start);
  if (enclosed(token, '`', '`') || enclosed(token, '[', ']') || enclosed(token, '"', '"'))
    token = token.substr(1, token.size() - 2);
  token = text::trim(token);
  if (token.empty()) return std::nullopt;
  return text::ascii_lower(token);
}

std::optional<DependencyTarget> virtual_table_target(const std::string& name, const std::optional<std::string>& module) {
  if (!module || text::ascii_lower(*module) != "fts5") return std::nullopt;
  return DependencyTarget::virtual_table(name);
}

std::vector<std::string> fts5_shadow_table_names(const std::string& name, const std::optional<std::string>& module) {
  if (!virtual_table_target(name, module)) return {};
  return {name + "_config", name + "_content", name + "_data", name + "_docsize", name + "_idx"};
}

SchemaCatalog build_schema_catalog(std::int64_t schema_version,
                                   const std::unordered_map<std::string, SchemaText>& schema_text,
                                   const std::vector<TableListRow>& table_list) {
  SchemaCatalog catalog;
  catalog.schema_version = schema_version;
  for (const auto& row : table_list) {
    if (row.name.starts_with("sqlite_")) continue;
    catalog.objects.insert_or_assign(row.name, CatalogObject{row.name, kind_of(row, schema_text)});
  }
  for (const auto& [name, object] : catalog.objects) {
    switch (object.kind.type) {
      case Kind::Table:
        catalog.names.insert(name);
        add_catalog_mapping(catalog, name, DependencyTarget::table(name));
        break;
      case Kind::View:
        catalog.names.insert(name);
        break;
      case Kind::Virtual:
        catalog.names.insert(name);
        if (auto target = virtual_table_target(name, object.kind.module)) {
          add_catalog_mapping(catalog, name, *target);
          for (const auto& shadow : fts5_shadow_table_names(name, object.kind.module)) {
            const auto found = catalog.objects.find(shadow);
            if (found != catalog.objects.end() && found->second.kind.type == Kind::Shadow)
              add_catalog_mapping(catalog, shadow, *target);
          }
        }
        break;
      case Kind::Shadow:
        break;
    }
  }
  return catalog;
}

async::Task<std::expected<std::shared_ptr<const SchemaCatalog>, db_core::Error>> load_schema_catalog(
    SchemaCatalogCache cache, db_core::Db db, bool force) {
  auto version = co_await db.run([](db_core::Connection& conn) -> std::expected<std::int64_t, db_core::Error> {
    auto stmt = conn.prepare("PRAGMA schema_version");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(db_core::Error::row_not_found());
    return stmt->column_int64(0);
  });
  if (!version) co_return std::unexpected(std::move(version.error()));

  auto& state = *cache.state_;
  auto guard = co_await state.mutex.lock();
  if (!force && state.catalog && state.catalog->schema_version == *version) co_return state.catalog;

  auto rows = co_await db.run(read_schema_rows);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  state.catalog = std::make_shared<const SchemaCatalog>(build_schema_catalog(*version, rows->schema_text, rows->table_list));
  co_return state.catalog;
}

}  // namespace db_reactive
