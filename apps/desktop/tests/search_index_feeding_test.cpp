// The search index feeding on a migrated app.db: documents built from the entities, the queue and
// its acknowledgements, the rebuild of a new or outdated index, and the wait for the database.
#include "search/search_documents.hpp"
#include "search/search_index_feeding.hpp"

#include <optional>
#include <string>

#include <async/task.hpp>
#include <async/testing.hpp>
#include <db-app/runner.hpp>
#include <db-core/connect.hpp>
#include <db-plugin/plugin.hpp>
#include <host/app.hpp>
#include <host/headless.hpp>
#include <search-plugin/plugin.hpp>
#include <search-plugin/search_queue.hpp>
#include <search_testing.hpp>
#include <test-support/temp_dir.hpp>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using namespace search_plugin;
using Strings = std::vector<std::string>;

// Everything a test needs, opened on the test's runtime and closed by close().
struct Feeding {
  test_support::TempDir dir;
  std::optional<db_core::Db> db;
  std::shared_ptr<SearchIndex> index;
  std::optional<db_core::Connection> probe;  // caught_up()'s own

  async::Task<void> open() {
    db_core::DbCoreConfig config{.max_connections = 2, .path = dir.path() / "app.db"};
    auto opened = co_await db_core::db_core_connect(config);
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db.emplace(std::move(*opened));
    auto migrated = co_await db_app::migrate_app_database(*db);
    if (!migrated) throw std::runtime_error("migration failed");
    reopen_index();
  }
  void reopen_index() {
    index.reset();
    auto opened = SearchIndex::open(dir.path());
    if (!opened) throw std::runtime_error(opened.error().message);
    index = std::make_shared<SearchIndex>(std::move(*opened));
  }
  async::Task<void> close() {
    probe.reset();
    index.reset();
    co_await db->close();
  }

  async::Task<void> exec(std::string sql) {
    auto run = [sql](db_core::Connection& conn) { return conn.execute(sql); };
    auto done = co_await db->run(std::move(run));
    if (!done) throw std::runtime_error(done.error().to_string() + " in " + sql);
  }
  // The text the feeding would index for a session; empty when there is none.
  async::Task<std::optional<std::string>> session_body(const std::string& id) {
    auto load = [id](db_core::Connection& conn) { return load_index_change(conn, {"session", id}); };
    auto change = co_await db->run(std::move(load));
    if (!change || !*change || !(*change)->text) co_return std::nullopt;
    co_return (*change)->text->body;
  }
  async::Task<std::int64_t> number(std::string sql) {
    auto run = [sql](db_core::Connection& conn) -> std::expected<std::int64_t, db_core::Error> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      return stmt->column_int64(0);
    };
    auto value = co_await db->run(std::move(run));
    if (!value) throw std::runtime_error(value.error().to_string());
    co_return *value;
  }
  async::Task<std::int64_t> pending() {
    return number("SELECT count(*) FROM search_index_dirty WHERE generation > acknowledged_generation");
  }
  // Index batches until the queue is empty; gives the number of batches.
  async::Task<int> drain(std::size_t batch_size = 200) {
    for (int batches = 0;; ++batches) {
      auto handled = co_await index_pending_batch(index, *db, batch_size);
      if (!handled) throw std::runtime_error(handled.error().message);
      if (*handled == 0) co_return batches;
    }
  }

  // Waits until the index is complete, the queue empty and the projection version `version`. It looks
  // through a connection of its own on the blocking pool, napping 2 ms there between looks: a blocking
  // job in flight holds the paused clock still (a sleep on the clock, or a wait for the feeding's pool,
  // lets it run ahead to the feeding's 30 s poll or a connection's time limit), so what is caught up
  // was not caught up by a poll. Gives false after some 30 s of looking.
  async::Task<bool> caught_up(std::int64_t version = kSearchProjectionVersion) {
    auto look = [this, version]() -> bool {
      for (int looks = 0; looks < 15000; ++looks) {
        if (!probe) probe.emplace(*db_core::Connection::open({.path = dir.path() / "app.db"}));
        auto stmt = probe->prepare(
            "SELECT (SELECT count(*) FROM search_index_dirty WHERE generation > acknowledged_generation),"
            " (SELECT projection_version FROM search_index_state)");
        if (stmt && *stmt->step() && stmt->column_int64(0) == 0 && stmt->column_int64(1) == version &&
            !*index->needs_full_reindex())
          return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return false;
    };
    co_return co_await async::run_blocking(std::move(look));
  }

  // Runs the feeding until it has caught up, then stops it.
  async::Task<void> feed_until_idle() {
    auto feeding = async::spawn(feed_search_index(index, *db));
    const bool done = co_await caught_up();
    EXPECT_TRUE(done);
    feeding.cancel();
    (void)co_await feeding.join();
  }

  Strings search(std::string query) const { return search_testing::ids(*index, std::move(query) + " "); }
};

// A session with a note, a markdown document, a deleted document and a transcript; a person with an
// email; an organization; a deleted person.
constexpr const char* kEntities = R"sql(
INSERT INTO sessions (id, title) VALUES ('s1', 'Quarterly planning');
INSERT INTO session_documents (id, session_id, title, body_format, body) VALUES
  ('d1', 's1', 'Notes', 'prosemirror_json',
   '{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Discuss the "},{"type":"text","marks":[{"type":"bold"}],"text":"budget"}]}]}'),
  ('d2', 's1', '', 'markdown', '# Risks' || char(10) || 'supply chain'),
  ('d3', 's1', 'Old', 'prosemirror_json', '{"type":"doc","content":[{"type":"text","text":"obsolete"}]}');
UPDATE session_documents SET deleted_at = '2026-01-01T00:00:00.000Z' WHERE id = 'd3';
INSERT INTO transcripts (id, session_id, words_json) VALUES ('t1', 's1', '[{"text":" hello"},{"text":" kangaroo"}]');
INSERT INTO humans (id, name, email, job_title) VALUES ('h1', 'Ana Lima', 'ana@example.com', 'Engineer');
INSERT INTO organizations (id, name, memo) VALUES ('o1', 'Acme', 'supplier');
INSERT INTO humans (id, name) VALUES ('h2', 'Zed Gone');
UPDATE humans SET deleted_at = '2026-01-01T00:00:00.000Z' WHERE id = 'h2';
)sql";

TEST(SearchDocuments, TextMembersReadsTheTextOfEveryTextMemberOrNothingForBadJson) {
  const struct {
    const char* json;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"type":"doc","content":[{"type":"text","text":"a"},{"attrs":{"text":1}},{"text":["x"]},{"text":"b"}]})",
       "a b"},
      {R"([{"text":"one","start":0},{"text":"two","speaker":{"text":"S"}}])", "one two S"},
      {R"([{"text":" hello"},{"text":" kangaroo"},{"text":"s"},{"text":"end "},{"text":"x"}])", " hello kangaroo s end x"},
      {R"({"texts":"no","value":"text"})", ""},
      {"[]", ""},
      {"not json", std::nullopt},
      {R"({"text":"a"} trailing)", std::nullopt},
      // Escapes, numbers, literals and nesting as JSON has them; \u escapes and a byte-order mark too.
      {R"({"text":"a\"b\\c\/d\te"})", "a\"b\\c/d\te"},
      {R"( [ {"n":-0.5e+3,"m":[true,false,null,{}],"text":"x"} , {"text":"caf\u00e9 \ud83d\ude00"} ] )", "x caf\u00e9 \U0001F600"},
      {R"({"te\u0078t":"escaped key"})", "escaped key"},
      {"\xEF\xBB\xBF{\"text\":\"after a mark\"}", "after a mark"},
      {"{\"text\":\"caf\xC3\xA9 \xE4\xBC\x9A\xE8\xAE\xAE\"}", "caf\u00e9 \u4f1a\u8bae"},
      {R"([[[[{"text":"deep"}]]]])", "deep"},
      // Anything else is not JSON.
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"{\"text\":\"a\xC3\"}", std::nullopt},  // cut UTF-8
      {"{\"text\":\"a\xED\xA0\x80\"}", std::nullopt},  // an encoded surrogate
      {"{\"text\":\"a\tb\"}", std::nullopt},         // a raw tab in a string
      {R"({"text":"a\x"})", std::nullopt},
      {R"({"text":"\ud83d"})", std::nullopt},           // a lone surrogate escape
      {R"({"text":"open)", std::nullopt},
      {R"([01])", std::nullopt},
      {R"([1.])", std::nullopt},
      {R"([-])", std::nullopt},
      {R"([1e])", std::nullopt},
      {R"([1e999])", std::nullopt},  // beyond a double
      {R"([1,])", std::nullopt},
      {R"({"a":1,})", std::nullopt},
      {R"({"a" 1})", std::nullopt},
      {R"([tru])", std::nullopt},
      {R"([1}])", std::nullopt},
      {R"({"text":"a"}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text_members(c.json), c.expected) << c.json;
}

TEST(SearchIndexFeeding, IndexesTheQueueInBatchesAndRemovesWhatIsDeleted) {
  async::testing::run_paused([]() -> async::Task<void> {
    Feeding f;
    co_await f.open();
    co_await f.exec(kEntities);
    co_await f.exec("INSERT INTO search_index_dirty (entity_type, entity_id) VALUES ('calendar', 'c1')");

    const int batches = co_await f.drain(2);
    EXPECT_EQ(batches, 3);  // s1, h1, o1, h2 and the unknown type, two at a time
    const auto left = co_await f.pending();
    EXPECT_EQ(left, 0);
    const struct {
      const char* query;
      Strings expected;
    } found[] = {
        {"quarterly", {"session:s1"}}, {"budget", {"session:s1"}},   {"supply chain", {"session:s1"}},
        {"risks", {"session:s1"}},     {"kangaroo", {"session:s1"}}, {"notes", {"session:s1"}},
        {"obsolete", {}},              {"ana@example.com", {"human:h1"}}, {"engineer", {"human:h1"}},
        {"acme", {"organization:o1"}}, {"supplier", {"organization:o1"}}, {"zed", {}},
    };
    for (const auto& c : found) EXPECT_EQ(f.search(c.query), c.expected) << c.query;

    co_await f.exec(
        "UPDATE sessions SET deleted_at = '2026-02-01T00:00:00.000Z' WHERE id = 's1';"
        "DELETE FROM organizations WHERE id = 'o1';"
        "UPDATE humans SET name = 'Ana Souza' WHERE id = 'h1';");
    const int changed_batches = co_await f.drain();
    EXPECT_EQ(changed_batches, 1);
    EXPECT_TRUE(f.search("budget").empty());
    EXPECT_TRUE(f.search("acme").empty());
    EXPECT_EQ(f.search("souza"), Strings{"human:h1"});
    EXPECT_TRUE(f.search("lima").empty());
    co_await f.close();
  }());
}

TEST(SearchIndexFeeding, DocumentsCarryTheSessionsOwnDateNoMarkersAndALockedSessionsTitleAlone) {
  async::testing::run_paused([]() -> async::Task<void> {
    Feeding f;
    co_await f.open();
    co_await f.exec(kEntities);
    co_await f.exec(
        "UPDATE sessions SET created_at = '2026-03-01T12:00:00Z',"
        " title = 'Plan' || char(57344) || 'ned' || char(57345) WHERE id = 's1';"
        "INSERT INTO sessions (id, title, locked, created_at) VALUES ('s2', 'Private review', 1, '2026-03-02T00:00:00.000Z');"
        "INSERT INTO session_documents (id, session_id, body_format, body) VALUES ('d9', 's2', 'markdown', 'salaries');");
    co_await f.drain();

    auto hits = search_testing::run(*f.index, {.text = "planned "});
    EXPECT_EQ(hits->hits.size(), 1u);
    EXPECT_EQ(hits->hits[0].title, (std::vector<HighlightPart>{{"Planned", true}}));  // the markers are gone
    EXPECT_EQ(hits->hits[0].created_at, "2026-03-01T12:00:00.000Z");
    EXPECT_EQ(f.search("private"), Strings{"session:s2"});
    // A session imported today from a file of last November is dated as its page dates it: when it took
    // place, not when its row was made.
    co_await f.exec("UPDATE sessions SET started_at = '2025-11-03T09:30:00Z' WHERE id = 's1'");
    co_await f.drain();
    auto dated = search_testing::run(*f.index, {.text = "planned"});
    EXPECT_EQ(dated->hits.size(), 1u);
    if (!dated->hits.empty()) {
      EXPECT_EQ(dated->hits[0].created_at, "2025-11-03T09:30:00.000Z");
    }
    EXPECT_TRUE(f.search("salaries").empty());
    // A huge title is indexed, and so found, by its first 500 code points.
    co_await f.exec("INSERT INTO sessions (id, title) VALUES ('s3', 'Huge ' || replace(hex(zeroblob(5000)), '0', 'x'))");
    co_await f.drain();
    auto huge = search_testing::run(*f.index, {.text = "huge"});
    EXPECT_EQ(huge->hits.size(), 1u);
    std::string shown;
    for (const auto& part : huge->hits.empty() ? std::vector<HighlightPart>{} : huge->hits[0].title) shown += part.text;
    EXPECT_EQ(shown, "Huge " + std::string(495, 'x'));
    auto locked = search_testing::run(*f.index, {.text = "private"});
    EXPECT_TRUE(locked->hits[0].excerpt.empty());

    // Unlocking queues the session again, and its body is indexed.
    co_await f.exec("UPDATE sessions SET locked = 0 WHERE id = 's2'");
    co_await f.drain();
    EXPECT_EQ(f.search("salaries"), Strings{"session:s2"});
    co_await f.close();
  }());
}

TEST(SearchDocuments, ASessionsTranscriptIsItsNewestFileRunAndWhatWasAddedAfterIt) {
  async::testing::run_paused([]() -> async::Task<void> {
    Feeding f;
    co_await f.open();
    // A capture, two file runs of its recording (the newest tombstoned run aside), then a second
    // capture and imported subtitles; another session's run has no say.
    co_await f.exec(R"sql(
INSERT INTO sessions (id, title) VALUES ('s1', 'Launch'), ('s2', 'Other');
INSERT INTO transcripts (id, session_id, source, started_at_ms, created_at, words_json, memo) VALUES
  ('t-live', 's1', 'live', 1000, '2026-01-01T10:00:00.000Z', '[{"text":" we ship"}]', 'live memo'),
  ('t-run1', 's1', 'batch', 1000, '2026-01-01T10:10:00.000Z', '[{"text":" we ship on friday"}]', ''),
  ('t-run2', 's1', 'batch', 1000, '2026-01-01T10:20:00.000Z', '[{"text":" we ship on monday"}]', 'run memo'),
  ('t-gone', 's1', 'batch', 1000, '2026-01-01T10:25:00.000Z', '[{"text":" withdrawn"}]', ''),
  ('t-later', 's1', 'live', 9000, '2026-01-01T10:30:00.000Z', '[{"text":" any questions"}]', ''),
  ('t-srt', 's1', 'subtitles', 1000, '2026-01-01T10:40:00.000Z', '[{"text":" subtitled"}]', ''),
  ('t-other', 's2', 'batch', 1000, '2026-01-01T11:00:00.000Z', '[{"text":" elsewhere"}]', '');
UPDATE transcripts SET deleted_at = '2026-01-01T10:26:00.000Z' WHERE id = 't-gone';
)sql");
    const std::string session = "s1";
    const auto body = co_await f.session_body(session);
    EXPECT_EQ(body, "run memo\n we ship on monday\n subtitled\n any questions");

    co_await f.drain();
    EXPECT_EQ(f.search("monday"), Strings{"session:s1"});
    EXPECT_TRUE(f.search("friday").empty());
    EXPECT_TRUE(f.search("withdrawn").empty());
    co_await f.close();
  }());
}

TEST(SearchDocuments, ANoteOpeningWithItsTitleAsAHeadingHoldsTheTitleOnce) {
  async::testing::run_paused([]() -> async::Task<void> {
    Feeding f;
    co_await f.open();
    co_await f.exec(R"sql(
INSERT INTO sessions (id, title) VALUES ('s1', 'Launch');
INSERT INTO session_documents (id, session_id, title, body_format, body, sort_order) VALUES
  ('g1', 's1', 'Summary', 'markdown', '## Summary' || char(10) || 'We ship on Monday.', 1),
  ('g2', 's1', 'Action items', 'markdown', '# Action items #' || char(10) || '- Ana writes the notes', 2),
  ('g3', 's1', 'Decisions', 'markdown', '## Decisions taken' || char(10) || 'None yet.', 3),
  ('g4', 's1', 'Risks', 'markdown', '#Risks' || char(10) || 'Supply.', 4);
)sql");
    const std::string session = "s1";
    const auto body = co_await f.session_body(session);
    EXPECT_EQ(body, "## Summary\nWe ship on Monday.\n# Action items #\n- Ana writes the notes\n"
                "Decisions\n## Decisions taken\nNone yet.\nRisks\n#Risks\nSupply.");
    co_await f.close();
  }());
}

TEST(SearchIndexFeeding, AnEntityQueuedAgainDuringItsBatchStaysPending) {
  async::testing::run_paused([]() -> async::Task<void> {
    Feeding f;
    co_await f.open();
    co_await f.exec("INSERT INTO humans (id, name) VALUES ('h1', 'Ana')");
    auto read = [](db_core::Connection& conn) { return read_pending_entities(conn, 10); };
    auto batch = co_await f.db->run(std::move(read));
    EXPECT_EQ(batch->size(), 1u);

    co_await f.exec("UPDATE humans SET name = 'Bea' WHERE id = 'h1'");  // after the batch was read
    auto acknowledge = [&batch](db_core::Connection& conn) { return acknowledge_entities(conn, *batch); };
    const auto acknowledged = co_await f.db->run(std::move(acknowledge));
    EXPECT_TRUE(acknowledged);
    const auto still_pending = co_await f.pending();
    EXPECT_EQ(still_pending, 1);

    const int batches = co_await f.drain();
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(f.search("bea"), Strings{"human:h1"});
    const auto generation =
        co_await f.number("SELECT acknowledged_generation FROM search_index_dirty WHERE entity_id = 'h1'");
    EXPECT_EQ(generation, 2);
    co_await f.close();
  }());
}

TEST(SearchIndexFeeding, RebuildsANewOrOutdatedIndexAndThenFollowsChanges) {
  const struct {
    const char* name;
    bool new_index;
    std::int64_t stored_projection;
    bool rebuilds;
  } cases[] = {
      {"new index", true, kSearchProjectionVersion, true},
      {"unfinished rebuild", false, 0, true},
      {"other projection", false, kSearchProjectionVersion + 1, true},
      {"layout 1's projection", false, 1, true},
      {"the projection that read every transcript of a session", false, 2, true},
      {"up to date", false, kSearchProjectionVersion, false},
  };
  for (const auto& c : cases) {
    async::testing::run_paused([](auto c) -> async::Task<void> {
      Feeding f;
      co_await f.open();
      co_await f.exec(kEntities);
      // Everything acknowledged, as after an earlier run; the index holds a document of no entity.
      const auto earlier_run = "UPDATE search_index_dirty SET acknowledged_generation = generation;"
                               "UPDATE search_index_state SET projection_version = " +
                               std::to_string(c.stored_projection);
      co_await f.exec(earlier_run);
      if (!c.new_index) {
        EXPECT_TRUE(f.index->begin_rebuild({kSearchProjectionVersion, "earlier"}));
        EXPECT_TRUE(f.index->finish_rebuild());
      }
      EXPECT_TRUE(f.index->upsert({"session", "ghost"}, {"Ghost", ""}));

      auto feeding = async::spawn(feed_search_index(f.index, *f.db));
      const bool rebuilt = co_await f.caught_up(c.rebuilds ? kSearchProjectionVersion : c.stored_projection);
      EXPECT_TRUE(rebuilt) << c.name;
      EXPECT_EQ(f.search("budget"), c.rebuilds ? Strings{"session:s1"} : Strings{}) << c.name;
      EXPECT_EQ(f.search("acme"), c.rebuilds ? Strings{"organization:o1"} : Strings{}) << c.name;
      EXPECT_TRUE(f.search("zed").empty()) << c.name;
      EXPECT_EQ(f.search("ghost").empty(), c.rebuilds) << c.name;
      const auto projection = co_await f.number("SELECT projection_version FROM search_index_state");
      EXPECT_EQ(projection, c.rebuilds ? kSearchProjectionVersion : c.stored_projection) << c.name;
      EXPECT_FALSE(*f.index->needs_full_reindex()) << c.name;
      const auto left = co_await f.pending();
      EXPECT_EQ(left, 0) << c.name;

      // Idle now: a change is indexed long before the poll interval has passed.
      co_await f.exec("INSERT INTO humans (id, name) VALUES ('h3', 'Nadia')");
      const bool indexed = co_await f.caught_up(c.rebuilds ? kSearchProjectionVersion : c.stored_projection);
      EXPECT_TRUE(indexed) << c.name;
      EXPECT_EQ(f.search("nadia"), Strings{"human:h3"}) << c.name;

      feeding.cancel();
      (void)co_await feeding.join();
      co_await f.close();
    }(c));
  }
}

// An index built by an earlier projection, rebuilt after an upgrade one batch at a time: the old index
// answers until the new one is complete, a run cut short leaves it whole, and the next run goes on
// from the queue and what was built instead of starting over.
TEST(SearchIndexFeeding, RebuildsBesideTheOldIndexAndGoesOnAfterARunCutShort) {
  async::testing::run_paused([]() -> async::Task<void> {
    Feeding f;
    co_await f.open();
    co_await f.exec(kEntities);
    co_await f.feed_until_idle();
    EXPECT_TRUE(f.index->upsert({"session", "ghost"}, {"Ghost", ""}));  // no entity: the rebuild drops it
    co_await f.exec("UPDATE search_index_state SET projection_version = " + std::to_string(kSearchProjectionVersion - 1));

    const auto answers_as_before = [&f](const char* when) {
      EXPECT_EQ(f.search("budget"), Strings{"session:s1"}) << when;
      EXPECT_EQ(f.search("acme"), Strings{"organization:o1"}) << when;
      EXPECT_EQ(f.search("ana"), Strings{"human:h1"}) << when;
      EXPECT_EQ(f.search("ghost"), Strings{"session:ghost"}) << when;
    };
    auto started = co_await begin_rebuild_if_needed(f.index, *f.db);
    EXPECT_TRUE(started && *started);
    answers_as_before("rebuild begun");
    auto handled = co_await index_pending_batch(f.index, *f.db, 1);
    EXPECT_TRUE(handled && *handled == 1);
    answers_as_before("one batch written");
    const auto left = co_await f.pending();
    EXPECT_EQ(left, 2);

    f.reopen_index();  // the run ends here
    answers_as_before("after the run ended");
    auto resumed = co_await begin_rebuild_if_needed(f.index, *f.db);
    EXPECT_TRUE(resumed && *resumed);
    const auto left_after = co_await f.pending();
    EXPECT_EQ(left_after, 2);  // nothing queued again
    const auto version = co_await f.number("SELECT projection_version FROM search_index_state");
    EXPECT_EQ(version, 0);

    co_await f.feed_until_idle();
    EXPECT_EQ(f.search("budget"), Strings{"session:s1"});
    EXPECT_EQ(f.search("acme"), Strings{"organization:o1"});
    EXPECT_EQ(f.search("ana"), Strings{"human:h1"});
    EXPECT_TRUE(f.search("ghost").empty());
    const auto finished = co_await f.number("SELECT projection_version FROM search_index_state");
    EXPECT_EQ(finished, kSearchProjectionVersion);
    co_await f.close();
  }());
}

TEST(SearchIndexFeeding, StartsOnceTheDatabaseIsReadyAndNotWithoutAnIndexOrADatabase) {
  async::testing::run_paused([]() -> async::Task<void> {
    Feeding f;
    co_await f.open();
    co_await f.exec(kEntities);
    auto executor = co_await boost::asio::this_coro::executor;
    auto app_with = [&](bool with_index, std::shared_ptr<db_plugin::DbRuntime> runtime) {
      host::HeadlessOptions options;
      options.announce = [](const std::string&) {};
      host::Builder builder;
      builder.executor(executor).backend(host::make_headless_backend(nullptr, options));
      if (with_index) builder.manage(search_plugin::SearchPluginState{f.index});
      if (runtime) builder.manage(db_plugin::DbPluginState{runtime});
      auto built = builder.build({});
      if (!built) throw std::runtime_error(built.error().to_string());
      return std::move(*built);
    };

    {
      auto no_index = app_with(false, std::make_shared<db_plugin::DbRuntime>(*f.db));
      co_await start_search_index_feeding(no_index.handle(), *f.db);  // returns without waiting for the database
      auto no_database = app_with(true, nullptr);
      co_await start_search_index_feeding(no_database.handle(), *f.db);
    }
    {
      auto failed = std::make_shared<db_plugin::DbRuntime>(*f.db);
      auto app = app_with(true, failed);
      failed->startup().finish_startup(std::unexpected(std::string("migration failed")));
      co_await start_search_index_feeding(app.handle(), *f.db);
    }
    EXPECT_TRUE(*f.index->needs_full_reindex());

    auto ready = std::make_shared<db_plugin::DbRuntime>(*f.db);
    auto app = app_with(true, ready);
    auto feeding = async::spawn(start_search_index_feeding(app.handle(), *f.db));
    co_await async::sleep(1min);
    EXPECT_TRUE(*f.index->needs_full_reindex());  // still waiting for the start-up
    ready->startup().finish_startup({});
    const bool rebuilt = co_await f.caught_up();
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(f.search("kangaroo"), Strings{"session:s1"});

    feeding.cancel();
    (void)co_await feeding.join();
    co_await f.close();
  }());
}

}  // namespace
}  // namespace brevanto
