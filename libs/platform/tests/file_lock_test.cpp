#include "platform/file_lock.hpp"

#include "platform/child_processes.hpp"

#include "eventually.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

bool held_elsewhere(const fs::path& path) {
  auto attempt = try_lock_file(path);
  return !attempt && attempt.error().held_by_another();
}

TEST(FileLock, SecondLockOnThePathIsRefusedUntilTheFirstIsReleased) {
  test_support::TempDir dir;
  const fs::path path = dir.write_file("launch.lock", "kept");

  auto first = try_lock_file(path);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->held());
  EXPECT_EQ(dir.read_file("launch.lock"), "kept");  // opened, never truncated
  EXPECT_TRUE(held_elsewhere(path));

  // Moving the handle moves the lock; the moved-from handle holds nothing.
  FileLock moved = std::move(*first);
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(held_elsewhere(path));

  moved.release();
  EXPECT_FALSE(moved.held());
  {
    auto again = try_lock_file(path);
    ASSERT_TRUE(again);
    EXPECT_TRUE(held_elsewhere(path));
  }
  EXPECT_FALSE(held_elsewhere(path));  // released at destruction
}

TEST(FileLock, CreatesAMissingFileAndReportsWhatCannotBeOpened) {
  test_support::TempDir dir;
  const fs::path fresh = dir.path() / "fresh.lock";
  EXPECT_TRUE(try_lock_file(fresh));
  EXPECT_TRUE(fs::is_regular_file(fresh));

  struct Case {
    fs::path path;
    const char* reason;
  };
  const Case cases[] = {
      {dir.path() / "missing" / "x.lock", "No such file or directory"},
      {dir.path(), "Is a directory"},
  };
  for (const auto& c : cases) {
    auto attempt = try_lock_file(c.path);
    ASSERT_FALSE(attempt);
    EXPECT_FALSE(attempt.error().held_by_another());
    EXPECT_EQ(attempt.error().to_string(), "failed to open " + c.path.string() + ": " + c.reason);
  }
}

TEST(FileLock, ConflictsWithOtherProcesses) {
  test_support::TempDir dir;
  const fs::path path = dir.path() / "channel.running.lock";
  ProcessRegistry children;

  // A child takes the lock (waiting for it if we happen to hold it while probing) and keeps it. It says
  // so with a shell built-in only once `flock` has returned: until then the `flock` process holds the
  // descriptor too and would keep the lock after the holder ends.
  const fs::path ready = dir.path() / "holder.ready";
  auto holder = children.start(
      {{"sh", "-c", "exec 9>>\"$1\"; flock 9; : >\"$2\"; exec sleep 1000", "sh", path.string(), ready.string()}});
  ASSERT_TRUE(holder) << holder.error().to_string();
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
  EXPECT_TRUE(held_elsewhere(path));
  ASSERT_TRUE(children.terminate(*holder, 5s));
  EXPECT_TRUE(try_lock_file(path));  // the lock ended with its holder

  // While we hold it, another process cannot take it; and a child started meanwhile does not inherit
  // our descriptor, so releasing ours frees the file even though that child still runs.
  auto ours = try_lock_file(path);
  ASSERT_TRUE(ours);
  auto bystander = children.start({{"sleep", "1000"}});
  ASSERT_TRUE(bystander);
  auto probe = children.start({{"flock", "--nonblock", path.string(), "true"}});
  ASSERT_TRUE(probe);
  EXPECT_EQ(children.wait(*probe)->code, 1);

  ours->release();
  probe = children.start({{"flock", "--nonblock", path.string(), "true"}});
  ASSERT_TRUE(probe);
  EXPECT_EQ(children.wait(*probe)->code, 0);
  children.terminate_all(10s);
}

}  // namespace
}  // namespace platform
