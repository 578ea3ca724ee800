#include "startup/launch_locks.hpp"

#include "db/app_data_dir.hpp"
#include "db/open_app_database.hpp"
#include "startup/channels.hpp"

#include <system_error>

namespace brevanto {

namespace {

constexpr const char* kNoDataDir = "application data directory is unavailable";

std::filesystem::path channel_lock_path(const std::filesystem::path& dir, std::string_view identifier) {
  return dir / (std::string(identifier) + ".running.lock");
}

}  // namespace

LaunchLockOutcome acquire_launch_lock(std::string_view identifier, const StartupSay& say) {
  auto dir = resolve_app_data_dir(identifier);
  if (!dir) return LockFailed{kNoDataDir};
  // The first start-up step in the folder: a mode it restores is said here. A folder that cannot be made
  // (a read-only disk) is told by the open; the lock goes where it can be.
  const auto error = prepare_app_data_dir(*dir, say);
  const auto lock_dir = instance_files_dir(*dir);
  if (error && lock_dir == *dir) return LockFailed{"failed to create application data directory: " + error.message()};
  auto lock = platform::try_lock_file(lock_dir / "launch.lock");
  if (lock) return LockAcquired{std::move(*lock)};
  if (lock.error().held_by_another()) return LockHeldByAnother{};
  return LockFailed{lock.error().to_string()};
}

ChannelLockOutcome acquire_channel_lock(std::string_view identifier) {
  auto other = other_channel_identifier(identifier);
  if (!other) return LockAcquired{};
  auto data_dir = resolve_app_data_dir(identifier);
  if (!data_dir) return LockFailed{kNoDataDir};
  const auto dir = instance_files_dir(*data_dir);

  auto probe = platform::try_lock_file(channel_lock_path(dir, *other));
  if (!probe) {
    if (probe.error().held_by_another()) return OtherChannelRunning{std::string(*other)};
    return LockFailed{probe.error().to_string()};
  }
  probe->release();

  auto own = platform::try_lock_file(channel_lock_path(dir, identifier));
  if (own) return LockAcquired{std::move(*own)};
  if (own.error().held_by_another()) return LockAcquired{};
  return LockFailed{own.error().to_string()};
}

}  // namespace brevanto
