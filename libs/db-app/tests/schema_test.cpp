#include "fixture.hpp"

namespace db_app::testing {
namespace {

using SchemaTest = DatabaseTest;

TEST_F(SchemaTest, NewDatabaseReachesTheCurrentSchema) {
  migrate();
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                    "AND name NOT IN ('_sqlx_migrations', '_crvn_schema_compat')"),
            65);
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'view'"), 4);
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 97);
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 72);
  EXPECT_EQ(integer("SELECT count(*) FROM _sqlx_migrations WHERE success = 1 AND length(checksum) = 48"), 85);
}

}  // namespace
}  // namespace db_app::testing
