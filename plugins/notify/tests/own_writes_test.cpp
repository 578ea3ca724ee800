#include <notify-plugin/own_writes.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using notify_plugin::OwnWriteTable;
using namespace std::chrono_literals;

// A table on a clock that only moves when the test or a waiting registration moves it.
struct FakeTime {
  OwnWriteTable::Clock::time_point now{};
  std::vector<std::chrono::milliseconds> slept;
  OwnWriteTable table{{.now = [this] { return now; },
                       .sleep =
                           [this](std::chrono::milliseconds d) {
                             slept.push_back(d);
                             now += d;
                           }}};
};

std::vector<std::string> texts(int count, const std::string& prefix = "f") {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i) + ".md");
  return out;
}

TEST(OwnWriteTable, EntriesLiveTwoSecondsFromTheirLatestRegistration) {
  FakeTime t;
  EXPECT_TRUE(t.table.record({"notes/a.md", "notes/a.md"}));
  EXPECT_EQ(t.table.size(), 1u);
  t.now += 1500ms;
  EXPECT_TRUE(t.table.record({"notes/a.md"}));  // refreshed
  t.now += 1999ms;
  EXPECT_TRUE(t.table.holds("notes/a.md"));
  t.now += 1ms;
  EXPECT_FALSE(t.table.holds("notes/a.md"));
  EXPECT_EQ(t.table.size(), 0u);
}

TEST(OwnWriteTable, ABatchPastTheCapacityIsRefusedWhole) {
  FakeTime t;
  EXPECT_FALSE(t.table.record(texts(4097)));
  EXPECT_EQ(t.table.size(), 0u);
  EXPECT_TRUE(t.table.record(texts(4096)));
  EXPECT_EQ(t.table.size(), 4096u);
  // Texts already held need no room.
  EXPECT_TRUE(t.table.record({"f0.md", "f4095.md"}));
  EXPECT_TRUE(t.slept.empty());
}

TEST(OwnWriteTable, AFullTableMakesTheRegistrationWaitUntilTheOldestExpire) {
  FakeTime t;
  ASSERT_TRUE(t.table.record(texts(4090)));
  t.now += 500ms;
  EXPECT_TRUE(t.table.record(texts(10, "new")));
  EXPECT_EQ(t.slept, (std::vector<std::chrono::milliseconds>{1500ms}));
  EXPECT_EQ(t.table.size(), 10u);
  EXPECT_TRUE(t.table.holds("new0.md"));
  t.table.clear();
  EXPECT_EQ(t.table.size(), 0u);
}

}  // namespace
