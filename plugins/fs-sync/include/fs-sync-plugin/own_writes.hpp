#pragma once
// Where the batch writes announce the vault files they are about to write, so that the file watcher
// does not take them for the user's own changes. The application manages one as
// std::shared_ptr<OwnWrites>: the file watcher's table (plugins/notify); accept_all_own_writes() serves
// where nothing watches. Without one every batch item fails with "failed to reserve own-write
// tracking capacity".
#include <memory>
#include <string>
#include <vector>

namespace fs_sync_plugin {

class OwnWrites {
 public:
  virtual ~OwnWrites() = default;
  // Records vault-relative paths ("notes/a.md"); false when the tracker cannot take them. Called
  // from the worker pool's threads, possibly at once, and may block while the tracker is full.
  virtual bool record(const std::vector<std::string>& relative_paths) = 0;
};

// A tracker that takes every path and keeps none.
std::shared_ptr<OwnWrites> accept_all_own_writes();

}  // namespace fs_sync_plugin
