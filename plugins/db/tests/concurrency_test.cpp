// Many readers and writers at once through the bridge: every write lands, every read is answered.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace db_plugin {
namespace {

using nlohmann::json;

TEST(ConcurrencyTest, ConcurrentTransactionsAndReadsThroughTheCommandsLoseNoWrite) {
  testing::Database database;
  testing::PluginApp plugin(database);
  auto client = plugin.connect();
  ASSERT_EQ(testing::resolved(client.call("plugin:db|wait_until_ready")), nullptr);

  constexpr int kWriters = 40;
  std::vector<std::uint64_t> writes, reads;
  for (int i = 0; i < kWriters; ++i) {
    const auto id = "tag-" + std::to_string(i);
    json statements = json::array({{{"sql", "INSERT INTO tags (id, name) VALUES (?, ?)"}, {"params", {id, id}}, {"expectedRowsAffected", 1}},
                                   {{"sql", "UPDATE tags SET name = name || '!' WHERE id = ?"}, {"params", {id}}, {"expectedRowsAffected", 1}}});
    writes.push_back(client.send("plugin:db|execute_transaction", {{"statements", statements}}));
    reads.push_back(client.send("plugin:db|execute", {{"sql", "SELECT count(*) AS n FROM tags"}, {"params", json::array()}}));
  }
  for (auto id : writes) EXPECT_EQ(testing::resolved(client.answer(id)), json::parse("[1,1]"));
  for (auto id : reads) {
    const auto n = testing::resolved(client.answer(id))[0]["n"].get<int>();
    EXPECT_GE(n, 0);
    EXPECT_LE(n, kWriters);
  }
  EXPECT_EQ(testing::resolved(client.call("plugin:db|execute",
                                          {{"sql", "SELECT count(*) AS n FROM tags WHERE name LIKE '%!'"}, {"params", json::array()}})),
            json::parse(R"([{"n":40}])"));
}

}  // namespace
}  // namespace db_plugin
