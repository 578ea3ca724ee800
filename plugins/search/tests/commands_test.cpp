// The commands on a migrated app.db and a real index: hits checked against the database, the status,
// and the refusals.
#include <search-plugin/plugin.hpp>
#include <search-plugin/search_queue.hpp>

#include <async/runtime.hpp>
#include <db-app/runner.hpp>
#include <db-core/connect.hpp>
#include <host/app.hpp>
#include <host/headless.hpp>
#include <plugin_test_app.hpp>
#include <search_testing.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace search_plugin {
namespace {

using nlohmann::json;
using plugin_testing::call_plugin;
using plugin_testing::rejected;

// An application with the search plugin, its state managed over a temporary index, and app.db.
struct CommandsApp {
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  test_support::TempDir dir;
  std::optional<db_core::Db> db;
  std::shared_ptr<SearchIndex> index;
  host::Plugin plugin = init_search_plugin();
  std::optional<host::App> app;

  explicit CommandsApp(bool with_index = true) {
    db_core::DbCoreConfig config{.max_connections = 2, .path = dir.path() / "app.db"};
    auto opened = runtime.block_on(db_core::db_core_connect(config));
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db.emplace(std::move(*opened));
    if (!runtime.block_on(db_app::migrate_app_database(*db))) throw std::runtime_error("migration failed");
    auto opened_index = SearchIndex::open(dir.path());
    if (!opened_index) throw std::runtime_error(opened_index.error().message);
    index = std::make_shared<SearchIndex>(std::move(*opened_index));

    host::HeadlessOptions options;
    options.announce = [](const std::string&) {};
    host::Builder builder;
    builder.executor(runtime.executor()).backend(host::make_headless_backend(nullptr, options)).manage(*db);
    if (with_index) {
      auto splitter = std::make_shared<TermSplitter>(std::move(*TermSplitter::open()));
      builder.manage(SearchPluginState{index, splitter});
    }
    builder.plugin(plugin);  // its set-up finds no settings and manages nothing more
    auto built = builder.build({});
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
  }
  ~CommandsApp() {
    app.reset();
    runtime.block_on(db->close());
    runtime.shutdown();
  }
  void exec(const std::string& sql) {
    auto run = [sql](db_core::Connection& conn) { return conn.execute(sql); };
    auto done = runtime.block_on(db->run(std::move(run)));
    if (!done) throw std::runtime_error(done.error().to_string());
  }
  json call(const std::string& command, json args = json::object()) {
    return call_plugin(app->handle(), plugin, command, std::move(args));
  }
  json search(json query) { return call("search", {{"query", std::move(query)}}); }
  std::vector<std::string> ids(json query) {
    auto answer = search(std::move(query));
    std::vector<std::string> out;
    for (const auto& hit : answer["value"]["hits"]) out.push_back(hit["entityType"].get<std::string>() + ":" + hit["id"].get<std::string>());
    return out;
  }
};

TEST(SearchCommands, ChecksHitsAgainstTheDatabase) {
  CommandsApp app;
  app.exec(
      "INSERT INTO sessions (id, title, created_at) VALUES ('s1', 'Budget review', '2026-03-01T10:00:00.000Z'),"
      " ('s2', 'Budget secrets', '2026-03-02T10:00:00.000Z'), ('s3', 'Budget gone', '2026-03-03T10:00:00.000Z');"
      "INSERT INTO humans (id, name) VALUES ('h1', 'Budget Person');");
  // The index as the feeding left it before these changes reached it.
  ASSERT_TRUE(app.index->apply(std::vector<IndexChange>{
      {{"session", "s1"}, DocumentText{"Budget review", "the numbers", "2026-03-01T10:00:00.000Z"}},
      {{"session", "s2"}, DocumentText{"Budget secrets", "the numbers", "2026-03-02T10:00:00.000Z"}},
      {{"session", "s3"}, DocumentText{"Budget gone", "the numbers", "2026-03-03T10:00:00.000Z"}},
      {{"human", "h1"}, DocumentText{"Budget Person", "", ""}},
      {{"organization", "o-missing"}, DocumentText{"Budget Corp", "", ""}},
  }));
  app.exec("UPDATE sessions SET locked = 1 WHERE id = 's2'; UPDATE sessions SET deleted_at = '2026-04-01T00:00:00.000Z'"
           " WHERE id = 's3'; DELETE FROM humans WHERE id = 'h1';");

  auto answer = app.search({{"text", "numbers budget"}});
  ASSERT_EQ(answer["type"], "resolve") << answer;
  const auto& hits = answer["value"]["hits"];
  ASSERT_EQ(hits.size(), 2u) << answer;
  EXPECT_EQ(hits[0]["id"], "s2");  // newest first among equal scores
  EXPECT_EQ(hits[0]["excerpt"], json::array());  // locked since it was indexed
  EXPECT_EQ(hits[0]["title"], json::parse(R"([{"text":"Budget","match":true},{"text":" secrets","match":false}])"));
  EXPECT_EQ(hits[1]["id"], "s1");
  EXPECT_EQ(hits[1]["excerpt"], json::parse(R"([{"text":"the ","match":false},{"text":"numbers","match":true}])"));
  EXPECT_EQ(hits[1]["entityType"], "session");
  EXPECT_EQ(hits[1]["createdAt"], "2026-03-01T10:00:00.000Z");
  EXPECT_GT(hits[1]["score"].get<double>(), 0.0);
  EXPECT_EQ(answer["value"]["hasMore"], false);
}

TEST(SearchCommands, StatusFollowsTheQueueAndTheProjectionVersion) {
  CommandsApp app;
  auto status = [&] { return app.call("search_status")["value"]; };
  EXPECT_EQ(status(), json::parse(R"({"available":true,"rebuilding":true,"pending":0})"));
  app.exec("INSERT INTO humans (id, name) VALUES ('h1', 'Ana'), ('h2', 'Bea');"
           "UPDATE search_index_state SET projection_version = " + std::to_string(kSearchProjectionVersion));
  EXPECT_EQ(status(), json::parse(R"({"available":true,"rebuilding":false,"pending":2})"));
  app.exec("UPDATE search_index_dirty SET acknowledged_generation = generation WHERE entity_id = 'h1'");
  EXPECT_EQ(status()["pending"], 1);

  CommandsApp without_index(false);
  EXPECT_EQ(without_index.call("search_status")["value"]["available"], false);
  EXPECT_EQ(without_index.search({{"text", "ana"}}), rejected("search index is not available"));
}

TEST(SearchCommands, RefusesBadArguments) {
  CommandsApp app;
  const struct {
    json query;
    std::string error;
  } cases[] = {
      {{{"text", "a"}, {"limit", 0}}, "limit must be between 1 and 100"},
      {{{"text", "a"}, {"offset", 5000}}, "offset must be at most 1000"},
      {{{"text", "a"}, {"createdFrom", "soon"}}, "invalid date: soon"},
      {{{"text", std::string(1001, 'x')}}, "search query is too long"},
  };
  for (const auto& c : cases) EXPECT_EQ(app.search(c.query), rejected(c.error)) << c.query;
  for (const json& bad : {json{{"text", "a"}, {"sort", "new"}}, json{{"match", "all"}}, json{{"text", "a"}, {"match", "some"}},
                          json{{"text", "a"}, {"entityTypes", {"calendar"}}}}) {
    const auto answer = app.search(bad);
    EXPECT_EQ(answer["type"], "reject") << bad;
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("invalid args `query` for command `search`")) << answer;
  }
  EXPECT_EQ(app.ids({{"text", "a"}, {"match", "any"}, {"entityTypes", {"human"}}, {"limit", 100}}), std::vector<std::string>{});
}

}  // namespace
}  // namespace search_plugin
