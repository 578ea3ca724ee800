#pragma once
// The launch lock keeps two processes from starting up at once on one application data directory;
// the channel lock keeps the stable and nightly builds from running side by side on the database
// they share. Both are non-blocking exclusive file locks in the application data directory (the launch
// lock beside it, in the runtime folder, where the directory cannot be written).
#include "db/open_app_database.hpp"

#include <platform/file_lock.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brevanto {

struct LockAcquired {
  std::optional<platform::FileLock> lock;  // none when there was nothing to hold
};
struct LockHeldByAnother {};
struct OtherChannelRunning {
  std::string other_identifier;
};
struct LockFailed {
  std::string error;
};

using LaunchLockOutcome = std::variant<LockAcquired, LockHeldByAnother, LockFailed>;
using ChannelLockOutcome = std::variant<LockAcquired, OtherChannelRunning, LockFailed>;

// "launch.lock" in the application data directory, which is prepared first (prepare_app_data_dir, which
// tells `say` what it gave back), or, where the directory cannot be written, in instance_files_dir's.
LaunchLockOutcome acquire_launch_lock(std::string_view identifier, const StartupSay& say = say_on_stderr);

// "<identifier>.running.lock", after probing the other channel's file. A build without a channel
// takes nothing; a second process of the same channel gets no handle (the single-instance hand-over
// ends it later).
ChannelLockOutcome acquire_channel_lock(std::string_view identifier);

}  // namespace brevanto
