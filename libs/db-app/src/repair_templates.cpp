// Makes sure the `templates` table, its icon column and (for a file that had no table when
// the run began) the default templates exist, whatever the bookkeeping says.
#include "db-app/migration_list.hpp"
#include "runner_steps.hpp"

namespace db_app::detail {
namespace {
constexpr std::int64_t kTemplates = 20260413020000;
constexpr std::int64_t kDefaultTemplates = 20260524000000;
constexpr std::int64_t kTemplateIcons = 20260712170000;
}  // namespace

Result<void> repair_templates_schema(db_core::Connection& conn, bool templates_absent) {
  auto present = table_exists(conn, "templates");
  if (!present) return std::unexpected(present.error());
  if (!*present) {
    if (auto r = conn.execute(app_migration_script(kTemplates)); !r) return fail(r.error());
  }
  auto icon = column_exists(conn, "templates", "icon_json");
  if (!icon) return std::unexpected(icon.error());
  if (!*icon) {
    if (auto r = conn.execute(app_migration_script(kTemplateIcons)); !r) return fail(r.error());
  }
  if (templates_absent) {
    if (auto r = conn.execute(app_migration_script(kDefaultTemplates)); !r) return fail(r.error());
  }
  return {};
}

}  // namespace db_app::detail
