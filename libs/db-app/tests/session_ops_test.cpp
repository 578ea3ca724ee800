#include "db-app/session_ops.hpp"

#include <algorithm>
#include <limits>

#include "fixture.hpp"

namespace db_app {
namespace {

class SessionOpsTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
    exec(R"(
INSERT INTO sessions (id) VALUES ('s1');
INSERT INTO sessions (id, deleted_at) VALUES ('s-gone', '2026-01-02T00:00:00Z');
INSERT INTO organizations (id, name) VALUES ('o-live', 'Acme');
INSERT INTO organizations (id, name, deleted_at) VALUES ('o-deleted', 'Old Co', '2026-01-02T00:00:00Z');
INSERT INTO humans (id, name, email, job_title, organization_id) VALUES
  ('h-ada', 'Ada', 'ada@acme.test', 'CTO', 'o-live'),
  ('h-blank', '', '', 'Engineer', 'o-deleted'),
  ('h-nowhere', 'Nell', 'nell@x.test', 'Analyst', 'o-missing');
INSERT INTO humans (id, name, email, job_title, organization_id, deleted_at) VALUES
  ('h-deleted', 'Gone', 'gone@x.test', 'Former', 'o-live', '2026-01-02T00:00:00Z');
INSERT INTO session_participants
  (id, workspace_id, owner_user_id, session_id, human_id, display_name, email, role, source, metadata_json,
   created_at, updated_at, deleted_at) VALUES
  ('p-b', 'w1', 'u1', 's1', 'h-ada', 'ada (invite)', 'ada@invite.test', 'host', 'calendar', '{"k":1}',
   '2026-01-01T10:00:00Z', '2026-01-01T11:00:00Z', NULL),
  ('p-a', 'w1', 'u1', 's1', '', 'Dana', 'dana@own.test', 'attendee', 'manual', '{}',
   '2026-01-01T10:00:00Z', '2026-01-01T10:00:00Z', NULL),
  ('p-c', 'w1', 'u1', 's1', 'h-blank', 'Bob', 'bob@own.test', 'attendee', 'manual', '{}',
   '2026-01-01T10:00:01Z', '2026-01-01T10:00:01Z', NULL),
  ('p-d', 'w1', 'u1', 's1', 'h-deleted', 'Cy', 'cy@own.test', 'attendee', 'manual', '{}',
   '2026-01-01T10:00:02Z', '2026-01-01T10:00:02Z', NULL),
  ('p-e', 'w1', 'u1', 's1', 'h-nowhere', 'N', 'n@own.test', 'attendee', 'manual', '{}',
   '2026-01-01T10:00:03Z', '2026-01-01T10:00:03Z', NULL),
  ('p-excluded', 'w1', 'u1', 's1', 'h-ada', 'Ada', 'ada@acme.test', 'attendee', 'excluded', '{}',
   '2026-01-01T09:00:00Z', '2026-01-01T09:00:00Z', NULL),
  ('p-removed', 'w1', 'u1', 's1', '', 'Old', 'old@own.test', 'attendee', 'manual', '{}',
   '2026-01-01T09:00:00Z', '2026-01-01T09:00:00Z', '2026-01-01T12:00:00Z'),
  ('p-gone-session', 'w1', 'u1', 's-gone', '', 'Eve', 'eve@own.test', 'attendee', 'manual', '{}',
   '2026-01-01T09:00:00Z', '2026-01-01T09:00:00Z', NULL);
)");
  }
};

// The person-derived fields: display name, e-mail, job title, organisation id and name.
std::vector<std::string> person_fields(const std::vector<SessionParticipantRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    out.push_back(row.id + "|" + row.display_name + "|" + row.email + "|" + row.job_title + "|" + row.organization_id +
                  "|" + row.organization_name);
  }
  return out;
}

TEST_F(SessionOpsTest, ParticipantsCarryTheirLivePersonsDetailsInCreationOrder) {
  auto rows = participants_lookup(conn(), "s1");
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(person_fields(*rows), (std::vector<std::string>{
                                      "p-a|Dana|dana@own.test|||",                        // not linked; created tie: id
                                      "p-b|Ada|ada@acme.test|CTO|o-live|Acme",            // live person and organisation
                                      "p-c|Bob|bob@own.test|Engineer|o-deleted|",         // blank person, deleted org
                                      "p-d|Cy|cy@own.test|||",                            // deleted person
                                      "p-e|Nell|nell@x.test|Analyst|o-missing|",          // organisation row missing
                                  }));
  const SessionParticipantRow expected{"p-b",      "w1",      "u1",      "s1",     "h-ada",
                                       "Ada",      "ada@acme.test", "host", "calendar", "CTO",
                                       "o-live",   "Acme",    R"({"k":1})", "2026-01-01T10:00:00Z",
                                       "2026-01-01T11:00:00Z"};
  EXPECT_EQ(rows->at(1), expected);
}

TEST_F(SessionOpsTest, DeletedMissingOrInjectedSessionsHaveNoParticipants) {
  for (const std::string id : {"s-gone", "no-such-session", "s1' OR '1'='1", ""}) {
    auto rows = participants_lookup(conn(), id);
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    EXPECT_TRUE(rows->empty()) << id;
  }
}

TEST_F(SessionOpsTest, AMissingTableIsTheDatabasesError) {
  exec("DROP TABLE organizations");
  auto rows = participants_lookup(conn(), "s1");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().to_string(), "error returned from database: (code: 1) no such table: organizations");
}

}  // namespace
}  // namespace db_app

namespace db_app {
namespace {

class SessionLookupTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    migrate();
    exec(R"(
INSERT INTO sessions (id, workspace_id, owner_user_id, title, kind, status, created_at, updated_at, started_at,
  ended_at, timezone, language, event_id, external_event_id, external_provider, series_id, source_apps_json,
  event_json, folder_path, slug, metadata_json)
VALUES ('Meet-1', 'w1', 'u1', 'Weekly "sync"', 'meeting', 'active', '2026-01-01T10:00:00.000Z',
  '2026-01-01T11:00:00.000Z', '2026-01-01T10:01:00.000Z', '', 'Europe/Berlin', 'de', 'e1', 'x1', 'google',
  'series-1', '["zoom"]', '{"a":1}', 'Work', 'weekly-sync', '{"k":true}');
INSERT INTO sessions (id, title, locked) VALUES ('locked-1', 'Private', 1);
INSERT INTO sessions (id, deleted_at) VALUES ('gone-1', '2026-01-02T00:00:00Z');
)");
  }
};

TEST_F(SessionLookupTest, LoadsEveryColumnOfALiveSession) {
  auto row = load_session_row(conn(), "Meet-1");
  ASSERT_TRUE(row.has_value()) << row.error().to_string();
  ASSERT_TRUE(row->has_value());
  const SessionRow expected{"Meet-1",       "w1",       "u1",          "Weekly \"sync\"", "meeting",
                            "active",       "2026-01-01T10:00:00.000Z", "2026-01-01T11:00:00.000Z",
                            "2026-01-01T10:01:00.000Z", "",           "Europe/Berlin", "de",
                            "e1",           "x1",       "google",      "series-1",       R"(["zoom"])",
                            R"({"a":1})",   "Work",     "weekly-sync", R"({"k":true})",  0};
  EXPECT_EQ(**row, expected);

  auto locked = load_session_row(conn(), "locked-1");
  ASSERT_TRUE(locked.has_value() && locked->has_value());
  EXPECT_EQ((*locked)->locked, 1);
  EXPECT_EQ((*locked)->title, "Private");
}

TEST_F(SessionLookupTest, MissingDeletedOtherCaseAndInjectedIdsFindNothing) {
  for (const std::string id : {"no-such", "gone-1", "meet-1", "MEET-1", "Meet-1' OR '1'='1", "x'); DELETE FROM sessions; --"}) {
    auto row = load_session_row(conn(), id);
    ASSERT_TRUE(row.has_value()) << row.error().to_string();
    EXPECT_FALSE(row->has_value()) << id;
  }
  EXPECT_EQ(integer("SELECT count(*) FROM sessions"), 3);
}

// A deleted session is retained while its deletion is newer than the cut-off (gone-1 was deleted at
// 1767312000000 ms, gone-2 half a second later); one whose deletion time cannot be read, always.
TEST_F(SessionLookupTest, RetainedSessionIdsAreTheLiveOnesAndThoseDeletedAfterTheCutoff) {
  exec("INSERT INTO sessions (id, deleted_at) VALUES ('gone-2', '2026-01-02T00:00:00.500Z'), ('unreadable', 'x');");
  const std::vector<std::string> always{"Meet-1", "locked-1", "unreadable"};
  const struct {
    std::uint64_t cutoff;
    std::vector<std::string> deleted_kept;
  } cases[] = {
      {0, {"gone-1", "gone-2"}},
      {1767311999999, {"gone-1", "gone-2"}},
      {1767312000000, {"gone-2"}},
      {1767312000499, {"gone-2"}},
      {1767312000500, {}},
      {std::numeric_limits<std::uint64_t>::max(), {}},
  };
  for (const auto& c : cases) {
    auto ids = retained_session_ids(conn(), c.cutoff);
    ASSERT_TRUE(ids.has_value()) << ids.error().to_string();
    auto expected = always;
    expected.insert(expected.end(), c.deleted_kept.begin(), c.deleted_kept.end());
    std::sort(ids->begin(), ids->end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*ids, expected) << c.cutoff;
  }
}

TEST_F(SessionLookupTest, AColumnOfAnotherStorageClassFailsTheWholeRow) {
  auto stmt = conn().prepare("SELECT 'x' AS id, 42 AS workspace_id");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->step().value());
  auto row = decode_session_row(*stmt);
  ASSERT_FALSE(row.has_value());
  EXPECT_NE(row.error().to_string().find("\"workspace_id\": mismatched types"), std::string::npos)
      << row.error().to_string();
}

}  // namespace
}  // namespace db_app
