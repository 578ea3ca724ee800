#include "db-execute/execute.hpp"

#include <gtest/gtest.h>

#include "async/testing.hpp"
#include "db-core/connect.hpp"
#include "json/write.hpp"
#include "test-support/temp_dir.hpp"

namespace db_execute {
namespace {

using async::Task;
using nlohmann::json;

// Runs `body` with a fresh application database in a temp dir.
template <class Body>
void with_db(Body body) {
  test_support::TempDir dir;
  async::testing::run_paused([&]() -> Task<void> {
    // A named config: g++ 12 destroys an aggregate temporary twice inside a co_await expression.
    db_core::DbCoreConfig config{.max_connections = 4, .path = dir.path() / "app.db"};
    auto db = co_await db_core::db_core_connect(config);
    EXPECT_TRUE(db.has_value());
    co_await body(*db);
  }());
}

Task<json> rows_of(db_core::Db db, std::string sql, Params params = {}) {
  auto rows = co_await execute_statement(db, std::move(sql), std::move(params));
  EXPECT_TRUE(rows.has_value()) << rows.error().to_string();
  co_return rows ? json(*rows) : json();
}

TEST(ExecuteStatement, RowsAreObjectsWithSortedKeysAndValuesByStorageClass) {
  with_db([](db_core::Db db) -> Task<void> {
    struct Case {
      const char* sql;
      json rows;
    };
    const std::vector<Case> cases{
        {"SELECT 1 AS b, 2 AS a", json::parse(R"([{"a":2,"b":1}])")},
        {"SELECT 2.5 AS r, 2 AS i, 1e999 AS inf, NULL AS n", json::parse(R"([{"i":2,"inf":null,"n":null,"r":2.5}])")},
        {"SELECT x'00FF' AS b, x'' AS e", json::parse(R"([{"b":[0,255],"e":[]}])")},
        {"SELECT CAST(x'61FF62' AS TEXT) AS t", json::parse("[{\"t\":\"a\xEF\xBF\xBD" "b\"}]")},
        {"SELECT 1 AS v WHERE 0", json::array()},
    };
    for (const auto& c : cases) {
      const auto rows = co_await rows_of(db, c.sql);
      EXPECT_EQ(rows, c.rows) << c.sql;
      EXPECT_EQ(rows.dump(), c.rows.dump()) << c.sql;  // 2 stays 2, never 2.0
    }

    // Declared types do not matter; a later column of the same name wins.
    co_await rows_of(db, "CREATE TABLE x(id INTEGER, flag BOOLEAN, at DATETIME); CREATE TABLE y(id INTEGER)");
    co_await rows_of(db, "INSERT INTO x VALUES (1, 1, '2024-01-01'); INSERT INTO y VALUES (2)");
    EXPECT_EQ(co_await rows_of(db, "SELECT x.id, x.flag, x.at, y.id FROM x, y"),
              json::parse(R"([{"at":"2024-01-01","flag":1,"id":2}])"));
  });
}

TEST(ExecuteStatement, BindsJsonParametersToThePlaceholdersTheyNumber) {
  with_db([](db_core::Db db) -> Task<void> {
    co_await rows_of(db, "CREATE TABLE p(v)");
    const Params params = json::parse(R"([null, true, false, 42, -9223372036854775808, 9223372036854775807,
        18446744073709551615, 2.0, 1e2, "text", {"b":1,"a":[2]}, [1, "x"]])")
                              .get<Params>();
    for (const auto& value : params) {
      Params one{value};  // built outside the co_await: g++ 12 rejects an initializer list inside one
      co_await rows_of(db, "INSERT INTO p VALUES (?)", one);
    }
    EXPECT_EQ(co_await rows_of(db, "SELECT typeof(v) AS t, v FROM p ORDER BY rowid"), json::parse(R"([
        {"t":"null","v":null}, {"t":"integer","v":1}, {"t":"integer","v":0}, {"t":"integer","v":42},
        {"t":"integer","v":-9223372036854775808}, {"t":"integer","v":9223372036854775807},
        {"t":"real","v":1.8446744073709552e19}, {"t":"real","v":2.0}, {"t":"real","v":100.0},
        {"t":"text","v":"text"}, {"t":"text","v":"{\"a\":[2],\"b\":1}"}, {"t":"text","v":"[1,\"x\"]"}])"));

    // Several statements run in order, each taking the next parameters; a number counts within them.
    Params three{1, 2, 3};
    const auto both = co_await rows_of(db, "SELECT ? AS a; SELECT ?1 AS b, ?2 AS c;", three);
    EXPECT_EQ(both, json::parse(R"([{"a":1},{"b":2,"c":3}])"));
    const auto reordered = co_await rows_of(db, "SELECT $2 AS b, $1 AS a; SELECT ? AS c, ? AS d;", three);
    EXPECT_EQ(reordered, json::parse(R"([{"a":1,"b":2},{"c":3,"d":null}])"));

    // A bare `?` takes SQLite's number for it, one past the highest before it; a `$N` counts as one
    // placeholder there (SQLite gives it a number of its own).
    Params four{10, 20, 30, 40};
    const struct {
      const char* sql;
      const char* rows;
    } numbering[] = {
        {"SELECT ?2 AS a, ? AS b", R"([{"a":20,"b":30}])"},
        {"SELECT ? AS a, ?3 AS b, ? AS c", R"([{"a":10,"b":30,"c":40}])"},
        {"SELECT ?3 AS a, ?1 AS b, ? AS c", R"([{"a":30,"b":10,"c":40}])"},
        {"SELECT $3 AS a, ? AS b", R"([{"a":30,"b":20}])"},
        {"SELECT ?4 AS a, ? AS b; SELECT ? AS c", R"([{"a":40,"b":null},{"c":null}])"},
    };
    for (const auto& c : numbering) {
      const auto rows = co_await rows_of(db, c.sql, four);
      EXPECT_EQ(rows, json::parse(c.rows)) << c.sql;
    }
  });
}

TEST(ExecuteStatement, AccessLayerErrorsKeepSqlitesWording) {
  with_db([](db_core::Db db) -> Task<void> {
    auto missing = co_await execute_statement(db, "SELECT * FROM missing", {});
    EXPECT_EQ(missing.error().to_string(), "error returned from database: (code: 1) no such table: missing");
    co_await rows_of(db, "CREATE TABLE u(v UNIQUE); INSERT INTO u VALUES (1)");
    auto duplicate = co_await execute_statement(db, "INSERT INTO u VALUES (2); INSERT INTO u VALUES (1)", {});
    EXPECT_EQ(duplicate.error().to_string(),
              "error returned from database: (code: 2067) UNIQUE constraint failed: u.v");
  });
}

TEST(ExecuteProxyStatement, ShapesRowsByMethod) {
  with_db([](db_core::Db db) -> Task<void> {
    co_await rows_of(db, "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'x'), (2, 'y')");
    struct Case {
      const char* method;
      const char* sql;
      json rows;
    };
    const std::vector<Case> cases{
        {"all", "SELECT a, b, a AS b FROM t ORDER BY a", json::parse(R"([[1,"x",1],[2,"y",2]])")},
        {"values", "SELECT b FROM t ORDER BY a", json::parse(R"([["x"],["y"]])")},
        {"get", "SELECT a, b FROM t ORDER BY a", json::parse(R"([1,"x"])")},
        {"get", "SELECT a FROM t WHERE 0", json::array()},
        {"run", "UPDATE t SET a = a + 10", json::array()},
    };
    for (const auto& c : cases) {
      auto rows = co_await execute_proxy_statement(db, c.sql, {}, c.method);
      EXPECT_TRUE(rows.has_value()) << rows.error().to_string();
      EXPECT_EQ(rows.value_or(json()), c.rows) << c.method << " " << c.sql;
    }
    EXPECT_EQ(co_await rows_of(db, "SELECT sum(a) AS s FROM t"), json::parse(R"([{"s":23}])"));

    for (const char* method : {"All", "ALL", "", " run"}) {
      // Refused before the statement is prepared: the broken SQL is never looked at.
      auto refused = co_await execute_proxy_statement(db, "NOT SQL", {}, method);
      EXPECT_EQ(refused.error().to_string(), std::string("invalid query method: ") + method);
    }
  });
}

// The text form must be exactly what writing the object rows gives, for every storage class and for the
// awkward values: invalid UTF-8, control characters, reals that print specially, repeated and unsorted
// column names, several statements with different columns.
TEST(RunSql, RowsWrittenAsTextAreTheTextOfTheObjectRows) {
  auto conn = *db_core::Connection::open({});
  ASSERT_TRUE(conn.execute("CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'x'), (2.5, x'00ff'), (NULL, 'y')"));
  const char* const cases[] = {
      "SELECT a, b FROM t ORDER BY rowid",
      "SELECT NULL AS n, x'' AS e, x'00017F80FF' AS b",
      "SELECT 0.1 AS a, 1e300 AS b, -0.0 AS c, 1e999 AS d, -1e999 AS e, 2.0 AS f, 1e16 AS g, 1.5e-7 AS h",
      "SELECT -9223372036854775808 AS lo, 9223372036854775807 AS hi, 0 AS z",
      "SELECT 'caf\xC3\xA9 \xF0\x9F\x98\x80' AS u, CAST(x'61FF62E282' AS TEXT) AS bad",
      "SELECT char(0, 1, 8, 9, 10, 12, 13, 31, 34, 47, 92, 127) AS c, '' AS empty",
      "SELECT 1 AS z, 2 AS a, 3 AS Z, 4 AS \"\xC3\xA9\", 5 AS \"q\"\"uote\", 6 AS \"\", 7 AS \"a b\"",
      "SELECT 1 AS k, 2 AS j, 3 AS k, 4 AS j, 5 AS k",
      "SELECT a FROM t WHERE 0",
      "SELECT 1 AS one; SELECT a FROM t WHERE 0; SELECT b, a FROM t ORDER BY rowid; SELECT 'x' AS two",
      "UPDATE t SET a = a",
  };
  for (const char* sql : cases) {
    auto objects = run_sql(conn, sql, {}, RowShape::object);
    auto text = run_sql(conn, sql, {}, RowShape::object_text);
    ASSERT_TRUE(objects && text) << sql;
    EXPECT_EQ(text->rows_text, ::json::to_text(objects->rows)) << sql;
    EXPECT_TRUE(text->rows.empty()) << sql;
    EXPECT_EQ(text->changes, objects->changes) << sql;
  }
  // Parameters bind as for the other shapes.
  Params params{2.5};
  auto bound = run_sql(conn, "SELECT b FROM t WHERE a = ?", params, RowShape::object_text);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->rows_text, R"([{"b":[0,255]}])");
}

}  // namespace
}  // namespace db_execute
