// Where sync goes: a move goes ahead only on the user's own answer, asked outside the page and naming
// both servers (or the first one); every other answer is a sentence that says why. And the addresses
// and account a page names for sync count only where the confirmed server and its set-up record name them.
#include <gtest/gtest.h>

#include <async/runtime.hpp>

#include "db-plugin/sync_destination.hpp"
#include "db-plugin/sync_move.hpp"

namespace db_plugin {
namespace {

TEST(SyncMove, GoesAheadOnlyOnTheUsersAnswerNamingTheServers) {
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  const SyncMove move{"your relay at http://127.0.0.1:8787", "the relay at http://127.0.0.1:9999"};
  std::vector<host::UserQuestion> asked;
  host::QuestionAnswer answer = host::QuestionAnswer::approved;
  const auto confirm = [&](SyncMove which, bool in_terminal) {
    host::AskUser ask = [&](host::UserQuestion question) -> async::Task<host::QuestionAnswer> {
      asked.push_back(std::move(question));
      co_return answer;
    };
    return runtime.block_on(confirm_sync_move(ask, in_terminal, std::move(which)));
  };

  EXPECT_TRUE(confirm(move, false));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].message.find(move.from), std::string::npos);
  EXPECT_NE(asked[0].message.find(move.to), std::string::npos);
  EXPECT_EQ(asked[0].decline, "Cancel");
  EXPECT_TRUE(confirm({"", move.to}, true));
  EXPECT_NE(asked[1].message.find(move.to), std::string::npos);
  EXPECT_EQ(asked[1].title, "Sync through this server?");

  const struct {
    host::QuestionAnswer answer;
    bool in_terminal;
    const char* ends;
  } refusals[] = {
      {host::QuestionAnswer::declined, false, ": it was not confirmed in Brevanto's dialog."},
      {host::QuestionAnswer::declined, true, ": it was not confirmed in the terminal where Brevanto runs."},
      {host::QuestionAnswer::busy, true, "Answer that one, then try again."},
      {host::QuestionAnswer::cannot_ask, true, "and try again."},
  };
  for (const auto& refusal : refusals) {
    answer = refusal.answer;
    const auto refused = confirm(move, refusal.in_terminal);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Sync was not moved to the relay at http://127.0.0.1:9999: "))
        << refused.error();
    EXPECT_TRUE(refused.error().ends_with(refusal.ends)) << refused.error();
  }
}

TEST(SyncDestination, APagesAddressOrAccountCountsOnlyWhereTheConfirmedServerNamesIt) {
  const RelayAccess relay{"http://127.0.0.1:8787", "tok", false};
  const std::string account = "6f1c1c1e-2a4b-4c1d-9e0f-0a1b2c3d4e5f";
  const ConfirmedSyncRecord record{"http://127.0.0.1:8787/db/" + account, "http://127.0.0.1:8787/witness/" + account,
                                   account};
  const ConfirmedSyncRecord elsewhere{"https://relay.example/db/" + account, "https://relay.example/witness/" + account,
                                      account};
  const struct {
    const char* name;
    const ConfirmedSyncRecord& record;
    SyncTarget target;
    bool taken;
  } cases[] = {
      {"the record's own", record, {{record.database_id, record.witness_endpoint}, account}, true},
      {"the account in another form", record, {{}, "6F1C1C1E2A4B4C1D9E0F0A1B2C3D4E5F"}, true},
      {"a database the server's record names elsewhere", elsewhere, {{elsewhere.database_id}, account}, true},
      {"the page's relay", record, {{"http://127.0.0.1:9999/db/" + account}, account}, false},
      {"the page's witness", record, {{record.database_id, "http://127.0.0.1:9999/witness/p"}, account}, false},
      {"a host that starts like the relay's", record, {{"http://127.0.0.1:87870/db/x"}, std::nullopt}, false},
      {"the page's account", record, {{record.database_id}, "00000000-0000-4000-8000-000000000001"}, false},
      {"no account in the record", {record.database_id, record.witness_endpoint, ""}, {{}, account}, false},
      {"no account at all", record, {{}, "not an id"}, false},
  };
  for (const auto& each : cases) {
    const auto checked = target_is_confirmed(relay, each.record, each.target);
    EXPECT_EQ(checked.has_value(), each.taken) << each.name << (checked ? "" : ": " + checked.error());
  }
  const auto refused = target_is_confirmed(relay, record, {{"http://127.0.0.1:9999/db/p"}, std::nullopt});
  EXPECT_EQ(refused.error(),
            "Brevanto syncs this library only through your relay at http://127.0.0.1:8787, as set up in Settings > "
            "Sync; http://127.0.0.1:9999/db/p is not on it, so nothing was sent there.");
}

}  // namespace
}  // namespace db_plugin
