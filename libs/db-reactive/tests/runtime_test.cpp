#include "db-reactive/runtime.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "fixture.hpp"

namespace db_reactive {
namespace {

using nlohmann::json;
using testing::exec;
using testing::RecordingSink;
using testing::settle;
using testing::with_db;

constexpr const char* kSchema = R"sql(
  CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);
  CREATE TABLE tags(id INTEGER PRIMARY KEY, name TEXT);
  CREATE VIRTUAL TABLE notes_fts USING fts5(body);
)sql";

// Starts a live-query runtime on `db`, runs `body`, shuts the runtime down.
template <class Body>
void with_live(Body body) {
  with_db(kSchema, [&](db_core::Db db) -> async::Task<void> {
    auto live = LiveQueryRuntime::start(db);
    co_await body(db, live);
  });
}

async::Task<SubscriptionRegistration> subscribe(const LiveQueryRuntime& live, std::string sql,
                                                std::shared_ptr<EventSink> sink, db_execute::Params params = {}) {
  auto registration = co_await live.subscribe(std::move(sql), std::move(params), std::move(sink));
  EXPECT_TRUE(registration.has_value()) << registration.error().to_string();
  co_return registration.value_or(SubscriptionRegistration{});
}

TEST(LiveQueries, FirstResultThenOneResultPerRelevantChange) {
  with_live([](db_core::Db db, LiveQueryRuntime& live) -> async::Task<void> {
    auto notes = std::make_shared<RecordingSink>();
    auto tags = std::make_shared<RecordingSink>();
    db_execute::Params above_zero{0};
    const auto on_notes = co_await subscribe(live, "SELECT body FROM notes n WHERE n.id > ?", notes, above_zero);
    co_await subscribe(live, "SELECT name FROM tags", tags);
    EXPECT_EQ(on_notes.analysis, DependencyAnalysis::reactive({DependencyTarget::table("notes")}));
    EXPECT_EQ(notes->count(), 1u);  // delivered before subscribe answered
    EXPECT_EQ(notes->last(), json::array());

    co_await exec(db, "INSERT INTO notes(body) VALUES ('a')");
    co_await settle();
    EXPECT_EQ(notes->last(), json::parse(R"([{"body":"a"}])"));
    EXPECT_EQ(notes->count(), 2u);
    EXPECT_EQ(tags->count(), 1u);  // not re-run for a table it does not read

    // Ten commits in a burst: one re-run, one delivery.
    for (int i = 0; i < 10; ++i) {
      db_execute::Params body{std::to_string(i)};
      co_await exec(db, "INSERT INTO notes(body) VALUES (?)", body);
    }
    co_await settle();
    EXPECT_EQ(notes->count(), 3u);
    EXPECT_EQ(notes->last().size(), 11u);

    // Unsubscribed: nothing further.
    EXPECT_TRUE(co_await live.remove_subscription(on_notes.id));
    co_await exec(db, "INSERT INTO notes(body) VALUES ('late')");
    co_await settle();
    EXPECT_EQ(notes->count(), 3u);
    auto again = co_await live.remove_subscription(on_notes.id);
    EXPECT_EQ(again.error().to_string(), "subscription not found: " + on_notes.id);
  });
}

TEST(LiveQueries, NonReactiveQueriesGetTheirFirstEventOnly) {
  with_live([](db_core::Db db, LiveQueryRuntime& live) -> async::Task<void> {
    struct Case {
      std::string sql;
      std::string reason;
      json first;
    };
    const std::vector<Case> cases{
        {"SELECT 1 AS one", "query has no reactive dependencies", json::parse(R"([{"one":1}])")},
        {"SELEC 1", "error returned from database: (code: 1) near \"SELEC\": syntax error",
         json("error: error returned from database: (code: 1) near \"SELEC\": syntax error")},
        {"INSERT INTO notes(body) VALUES ('x')", "a live query may only read", json("error: a live query may only read")},
    };
    std::vector<std::shared_ptr<RecordingSink>> sinks;
    for (const auto& c : cases) {
      auto sink = sinks.emplace_back(std::make_shared<RecordingSink>());
      const auto registration = co_await subscribe(live, c.sql, sink);
      EXPECT_EQ(registration.analysis, DependencyAnalysis::non_reactive(c.reason)) << c.sql;
      EXPECT_EQ(sink->last(), c.first) << c.sql;
    }
    co_await exec(db, "INSERT INTO notes(body) VALUES ('a')");
    co_await settle();
    for (const auto& sink : sinks) EXPECT_EQ(sink->count(), 1u);
    EXPECT_EQ(co_await testing::read(db, "SELECT count(*) AS n FROM notes"), json::parse(R"([{"n":1}])"));
  });
}

TEST(LiveQueries, IdsAreFreshVersionFourUuids) {
  with_live([](db_core::Db, LiveQueryRuntime& live) -> async::Task<void> {
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    auto a = co_await subscribe(live, "SELECT * FROM notes", std::make_shared<RecordingSink>());
    auto b = co_await subscribe(live, "SELECT * FROM notes", std::make_shared<RecordingSink>());
    EXPECT_TRUE(std::regex_match(a.id, uuid)) << a.id;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(subscription_count(live.context().registry), 2u);
  });
}

TEST(LiveQueries, ChangesToFullTextShadowTablesRerunQueriesOnTheVirtualTable) {
  with_live([](db_core::Db db, LiveQueryRuntime& live) -> async::Task<void> {
    auto sink = std::make_shared<RecordingSink>();
    db_execute::Params hello{"hello"};
    const auto registration = co_await subscribe(live, "SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?", sink, hello);
    EXPECT_EQ(registration.analysis, DependencyAnalysis::reactive({DependencyTarget::virtual_table("notes_fts")}));
    co_await exec(db, "INSERT INTO notes_fts(rowid, body) VALUES (7, 'hello world')");
    co_await settle();
    EXPECT_EQ(sink->last(), json::parse(R"([{"rowid":7}])"));
  });
}

TEST(LiveQueries, AClosedSinkFailsTheSubscribeOrEndsTheSubscription) {
  with_live([](db_core::Db db, LiveQueryRuntime& live) -> async::Task<void> {
    auto closed = std::make_shared<RecordingSink>();
    closed->close();
    db_execute::Params none;
    auto refused = co_await live.subscribe("SELECT * FROM notes", none, closed);
    EXPECT_EQ(refused.error().to_string(), "failed to send query event: live query renderer has closed");
    EXPECT_EQ(subscription_count(live.context().registry), 0u);

    auto sink = std::make_shared<RecordingSink>();
    co_await subscribe(live, "SELECT * FROM notes", sink);
    sink->close();  // the page went away
    co_await exec(db, "INSERT INTO notes(body) VALUES ('a')");
    co_await settle();
    EXPECT_EQ(subscription_count(live.context().registry), 0u);
    EXPECT_TRUE(live.context().registry.locked([](auto& data) { return data.index.empty(); }));
  });
}

// A subscribe that ends without handing out its id must not leave its entry behind: nobody could remove it.
TEST(LiveQueries, ASubscribeThatDoesNotAnswerWithItsIdLeavesNothingRegistered) {
  with_live([](db_core::Db db, LiveQueryRuntime& live) -> async::Task<void> {
    struct Throwing : EventSink {
      std::expected<void, std::string> deliver(const QueryEvent&) override { throw std::runtime_error("renderer crashed"); }
    };
    db_execute::Params none;
    for (const std::string sql : {"SELECT * FROM notes", "SELECT 1"}) {
      auto throwing = std::make_shared<Throwing>();
      auto refused = co_await live.subscribe(sql, none, throwing);
      EXPECT_FALSE(refused.has_value()) << sql;
      if (!refused) {
        EXPECT_EQ(refused.error().to_string(), "failed to send query event: query event delivery failed: renderer crashed");
      }
      EXPECT_EQ(subscription_count(live.context().registry), 0u) << sql;
    }

    // Cancelled right after its first result, while it brings the subscription up to date.
    auto sink = std::make_shared<RecordingSink>();
    std::optional<async::JoinHandle<std::expected<SubscriptionRegistration, LiveQueryError>>> subscribing;
    sink->on_deliver([&] { subscribing->cancel(); });
    subscribing.emplace(async::spawn(live.subscribe("SELECT * FROM notes", none, sink)));
    auto outcome = co_await subscribing->join();
    EXPECT_FALSE(outcome.has_value());
    if (!outcome) { EXPECT_EQ(outcome.error().kind, async::JoinError::Kind::cancelled); }
    EXPECT_EQ(sink->count(), 1u);
    EXPECT_EQ(subscription_count(live.context().registry), 0u);
    EXPECT_TRUE(live.context().registry.locked([](auto& data) { return data.index.empty(); }));
    co_await exec(db, "INSERT INTO notes(body) VALUES ('a')");
    co_await settle();
    EXPECT_EQ(sink->count(), 1u);
  });
}

TEST(LiveQueries, AWriteAfterTheFirstReadIsCaughtUpBeforeSubscribeAnswers) {
  with_live([](db_core::Db db, LiveQueryRuntime& live) -> async::Task<void> {
    // A second, tracked connection that writes synchronously from inside the first delivery, which
    // comes after the first run has read.
    const auto path = (co_await testing::read(db, "SELECT file FROM pragma_database_list WHERE name = 'main'"))[0]["file"];
    auto writer = db_core::Connection::open({.path = path.get<std::string>()});
    EXPECT_TRUE(writer.has_value());
    auto hooks = db_change::install_change_hooks(writer->raw(), db.change_notifier());

    auto sink = std::make_shared<RecordingSink>();
    sink->on_deliver([&, wrote = false]() mutable {
      if (std::exchange(wrote, true)) return;
      EXPECT_TRUE(writer->execute("INSERT INTO notes(body) VALUES ('meanwhile')").has_value());
    });
    co_await subscribe(live, "SELECT body FROM notes", sink);
    EXPECT_EQ(sink->count(), 2u);
    if (sink->count() < 2) co_return;
    EXPECT_EQ(testing::rows_of(sink->events()[0]), json::array());
    EXPECT_EQ(sink->last(), json::parse(R"([{"body":"meanwhile"}])"));

    // The loop does not deliver it a third time: the catch-up result is current past that change.
    co_await settle();
    EXPECT_EQ(sink->count(), 2u);
  });
}

TEST(LiveQueries, FallingBehindTheChangeBroadcastRerunsEverythingOnce) {
  with_live([](db_core::Db db, LiveQueryRuntime& live) -> async::Task<void> {
    const auto path = (co_await testing::read(db, "SELECT file FROM pragma_database_list WHERE name = 'main'"))[0]["file"];
    auto writer = db_core::Connection::open({.path = path.get<std::string>()});
    auto hooks = db_change::install_change_hooks(writer->raw(), db.change_notifier());

    auto notes = std::make_shared<RecordingSink>();
    auto tags = std::make_shared<RecordingSink>();
    co_await subscribe(live, "SELECT count(*) AS n FROM notes", notes);
    co_await subscribe(live, "SELECT count(*) AS n FROM tags", tags);
    // While the loop delivers the re-run for the first note, 300 more commits arrive: more than the
    // broadcast keeps.
    notes->on_deliver([&, burst = false]() mutable {
      if (std::exchange(burst, true)) return;
      for (int i = 0; i < 300; ++i) EXPECT_TRUE(writer->execute("INSERT INTO notes(body) VALUES ('x')").has_value());
    });
    co_await exec(db, "INSERT INTO notes(body) VALUES ('first')");
    co_await settle();
    EXPECT_EQ(notes->last(), json::parse(R"([{"n":301}])"));
    EXPECT_EQ(tags->count(), 2u);  // re-run once, although tags did not change
  });
}

// A view whose definition names its tables by aliases: the plan names only the aliases, and every
// table of the view must still count.
TEST(LiveQueries, AQueryOverAViewWithTableAliasesSeesChangesToEachTable) {
  with_live([](db_core::Db db, LiveQueryRuntime& live) -> async::Task<void> {
    co_await exec(db, "CREATE VIEW tagged_notes AS SELECT n.body, t.name FROM notes n JOIN tags t ON t.id = n.id");
    auto sink = std::make_shared<RecordingSink>();
    const auto registration = co_await subscribe(live, "SELECT body, name FROM tagged_notes", sink);
    EXPECT_EQ(registration.analysis,
              DependencyAnalysis::reactive({DependencyTarget::table("notes"), DependencyTarget::table("tags")}));
    co_await exec(db, "INSERT INTO notes(id, body) VALUES (1, 'a')");
    co_await settle();
    co_await exec(db, "INSERT INTO tags(id, name) VALUES (1, 'x')");
    co_await settle();
    EXPECT_EQ(sink->last(), json::parse(R"([{"body":"a","name":"x"}])"));
  });
}

}  // namespace
}  // namespace db_reactive
