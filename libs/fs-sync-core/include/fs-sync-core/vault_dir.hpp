#pragma once
// Session and folder directories opened beneath a root (the sessions base), and their entries
// reached through the open directory's descriptor (*at() calls), so that nothing the front end names
// reads, writes, creates, moves or removes anything outside the root.
//
// A directory is opened one component at a time relative to its parent's descriptor, without
// following a symlink. A component that is a symlink is followed only when the directory it leads to
// (checked on the descriptor opened through it, so a link swapped in later changes nothing) lies
// inside the canonical root; one leading out fails with "Path error: path_outside_base". Entries are
// treated the same way: a file reached through a link is used only when it lies inside the root.
// With Missing::create, missing components are made (mode 0777 less the umask) after the existing
// part of the path has been checked, so a refused path creates nothing.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <storage/beneath.hpp>

#include "fs-sync-core/error.hpp"

namespace fs_sync_core {

using storage::Missing;

// An open directory beneath a root.
class VaultDir {
 public:
  VaultDir(storage::DirHandle dir, std::shared_ptr<const std::filesystem::path> root)
      : dir_(std::move(dir)), root_(std::move(root)) {}

  int fd() const { return dir_.fd(); }
  // The root's path joined with the names it was opened by: the form answers and log lines take.
  const std::filesystem::path& path() const { return dir_.path(); }
  // The canonical root nothing may leave.
  const std::filesystem::path& root() const { return *root_; }
  // "/proc/self/fd/<fd>": this very directory for code that takes a path (the decoder, the encoder).
  std::filesystem::path fd_path() const;
  const storage::DirHandle& handle() const { return dir_; }

 private:
  storage::DirHandle dir_;
  std::shared_ptr<const std::filesystem::path> root_;
};

// Where an open descriptor really is, as the kernel names it (absolute); nothing when it cannot tell.
std::optional<std::filesystem::path> real_path_of(int fd);

// Whether `path` is `root` or lies below it, compared name by name (both canonical).
bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// The root itself (followed if it is a link: it is the application's or the caller's own folder).
// With Missing::create it is created with its parents.
VaultResult<VaultDir> open_vault_root(const std::filesystem::path& root, Missing missing = Missing::fail);

// `relative` (plain names; "" is `from` itself) beneath `from`, under `from`'s root. A missing
// component fails with the platform's not-found error unless `missing` is create.
VaultResult<VaultDir> open_vault_dir(const VaultDir& from, const std::filesystem::path& relative,
                                     Missing missing = Missing::fail);

// The session's directory (found wherever it lies below the sessions base, else <base>/<id>):
// session_id_invalid for an id that is not a UUID text.
VaultResult<VaultDir> open_session_dir(const std::filesystem::path& sessions_base, std::string_view session_id,
                                       Missing missing = Missing::fail);

// A user folder by its folder path (normalize_folder_path's rules; "" is the sessions base).
VaultResult<VaultDir> open_folder_dir(const std::filesystem::path& sessions_base, std::string_view folder_path,
                                      Missing missing = Missing::fail);

// A named entry of an open directory: the parent and the name, for renames and removals.
struct VaultEntry {
  VaultDir parent;
  std::string name;
};
// The folder path's last name in its opened parent folder; the root has none
// (folder_path_empty_segment is never answered: "" fails with `root_error`).
VaultResult<VaultEntry> open_folder_entry(const std::filesystem::path& sessions_base, std::string_view folder_path,
                                          std::string_view root_error, Missing missing = Missing::fail);

// What stands at `name` in `dir`: nothing (a dangling link too), an entry inside the root (its
// attributes, links followed), or a link leading out of the root (outside).
struct EntryStatus {
  enum class Kind { absent, inside, outside };
  Kind kind = Kind::absent;
  bool is_link = false;
  struct stat info {};
  bool is_regular() const { return kind == Kind::inside && S_ISREG(info.st_mode); }
  bool is_directory() const { return kind == Kind::inside && S_ISDIR(info.st_mode); }
};
VaultResult<EntryStatus> entry_status(const VaultDir& dir, std::string_view name);

// Opens the file `name` of `dir` with `flags` (O_RDONLY and the like; never blocking on a FIFO), a
// link followed only to a file inside the root (else path_outside_base). The caller closes it.
VaultResult<int> open_file_in(const VaultDir& dir, std::string_view name, int flags);

// Creates `name` in `dir` exclusively (a link there counts as taken) and writes `data`; a failed
// write removes the file again. An Io error with EEXIST's code when the name is taken.
VaultResult<void> write_new_file(const VaultDir& dir, const std::string& name, std::string_view data);

// Removes the entry `name` of `dir`: a link or a file as itself, a directory with everything below
// it (links inside removed as links, never followed). Nothing there is no failure.
VaultResult<void> remove_entry(const VaultDir& dir, std::string_view name);

}  // namespace fs_sync_core
