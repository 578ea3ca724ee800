// The meeting-invite notification and the backlog notice's choice.
#include "notices.hpp"

#include <gtest/gtest.h>

namespace brevanto_plugin {
namespace {

TEST(InviteNotification, KeyTitleAndTimeout) {
  const brevanto_upload::PendingInvite invite{"id:with:colons", "m", "h", "Ana", 1000};
  const std::pair<std::uint64_t, std::uint64_t> timeouts[] = {{400, 600}, {1000, 1}, {5000, 1}, {0, 1000}};
  for (const auto& [now, secs] : timeouts) {
    auto n = invite_notification(invite, now);
    EXPECT_EQ(n.timeout->secs, secs) << now;
    EXPECT_EQ(n.timeout->nanos, 0u);
  }
  auto n = invite_notification(invite, 0);
  EXPECT_EQ(n.key, "meeting-invite:id:with:colons");
  EXPECT_EQ(n.key->substr(kInviteKeyPrefix.size()), "id:with:colons");
  EXPECT_EQ(n.title, "Ana wants to record this call with you");
  EXPECT_EQ(n.message, "Accept to record your side of the call. Nothing is recorded unless you accept.");
  EXPECT_EQ(n.action_label, "Accept");
  EXPECT_FALSE(n.source);
  EXPECT_FALSE(n.icon);
  EXPECT_EQ(invite_notification({"i", "m", "h", "", 0}, 0).title, " wants to record this call with you");
}

TEST(BacklogNotice, OncePerDayWhenADayOld) {
  constexpr std::uint64_t kDay = 86'400'000;
  const std::uint64_t now = 10 * kDay;
  brevanto_upload::Status status{.enrolled = true, .pending_files = 3, .oldest_pending_unix_ms = now - kDay + 1};
  BacklogNotice notice;
  EXPECT_FALSE(notice.check(status, now));  // 86,399,999 ms
  status.oldest_pending_unix_ms = now - kDay;
  auto shown = notice.check(status, now);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->key, "brevanto-upload-backlog");
  EXPECT_EQ(shown->title, "Recordings not uploaded");
  EXPECT_EQ(shown->message, "3 recordings have been waiting more than a day to upload. Check your internet connection.");
  EXPECT_EQ(shown->timeout->secs, 30u);
  EXPECT_FALSE(notice.check(status, now + kDay - 1000));
  EXPECT_FALSE(notice.check(status, now - 1));  // the clock went back
  status.blocked = true;
  auto again = notice.check(status, now + kDay);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message, "This computer was disconnected from your team. Open Settings to enter a new invite code.");

  BacklogNotice fresh;
  EXPECT_FALSE(fresh.check({.enrolled = false, .oldest_pending_unix_ms = 0}, now));
  EXPECT_FALSE(fresh.check({.enrolled = true}, now));
  EXPECT_FALSE(fresh.check({.enrolled = true, .oldest_pending_unix_ms = now + 5}, now));
  EXPECT_FALSE(fresh.check({.enrolled = true, .oldest_pending_unix_ms = 0}, std::nullopt));
}

}  // namespace
}  // namespace brevanto_plugin
