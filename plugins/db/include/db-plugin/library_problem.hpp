#pragma once
// What is wrong with the library file when start-up cannot use it, or when the check after start finds
// it damaged: the kind, the file, and the sentences the user reads.
#include <optional>
#include <string>
#include <vector>

#include <json/schema.hpp>

#include "db-plugin/errors.hpp"

namespace db_plugin {

enum class LibraryProblemKind {
  damaged,         // SQLite found the file malformed or not a database
  disk_full,       // the disk under the file has no room for what start-up writes
  newer_version,   // a newer build's migrations are applied
  read_only_disk,  // the file or its folder lies on a file system mounted read-only
  other_owner,     // the file or its folder belongs to another user, who alone may write it
  found_empty,     // the file is empty (0 bytes) while the vault holds earlier sessions
  cannot_write,    // the system refuses this user's writes for another reason (immutable, a mode)
};

constexpr auto json_schema(json::tag<LibraryProblemKind>) {
  return json::string_enum<LibraryProblemKind>({
      {"damaged", LibraryProblemKind::damaged},
      {"disk_full", LibraryProblemKind::disk_full},
      {"newer_version", LibraryProblemKind::newer_version},
      {"read_only_disk", LibraryProblemKind::read_only_disk},
      {"other_owner", LibraryProblemKind::other_owner},
      {"found_empty", LibraryProblemKind::found_empty},
      {"cannot_write", LibraryProblemKind::cannot_write},
  });
}

struct LibraryProblem {
  LibraryProblemKind kind = LibraryProblemKind::damaged;
  std::string path;  // the library file (app.db)
  // other_owner and cannot_write: the file or folder refused when it is not app.db (its folder, its
  // -wal or -shm); cannot_write: the system's reason ("Operation not permitted").
  std::optional<std::string> file;
  std::optional<std::string> reason;
  bool operator==(const LibraryProblem&) const = default;
};

constexpr auto json_schema(json::tag<LibraryProblem>) {
  return json::record<LibraryProblem>("LibraryProblem", json::field("kind", &LibraryProblem::kind),
                                      json::field("path", &LibraryProblem::path),
                                      json::field("file", &LibraryProblem::file).skip_if_none(),
                                      json::field("reason", &LibraryProblem::reason).skip_if_none());
}

// The library file start-up opened. `unopened`: the file did not open for that problem; disk_full: the
// handle opens the file on first use; any other: the handle the plugin was given is a stand-in that
// holds none of the library, and nothing is written into the file.
// `notices`: what start-up did to the library's files that the user should know, which the start-up
// status carries to the window.
struct LibraryFile {
  std::string path;
  std::optional<LibraryProblem> unopened;
  std::vector<std::string> notices;
};

// The problem a failure of opening or migrating stands for: its storage fault, or the migrations of a
// newer build (the floor and gap checks); none for any other failure.
std::optional<LibraryProblemKind> library_problem_of(const DbPluginError& error);

// What start-up fails with for the problem (the text the readiness wait rejects with):
// damaged: "Your library at <path> is damaged. Brevanto left the file as it is and writes nothing more
// into it: restore a backup of it, or move it aside and start with an empty library."
// disk_full: "The disk that holds your library at <path> is full. Brevanto starts as soon as there is
// free space on it."
// newer_version: none (the migration's own text is kept).
// read_only_disk: "The disk that holds your library at <path> is read-only, so Brevanto cannot open the
// library and wrote nothing into it. Mount the disk so that it can be written, then start Brevanto again."
// other_owner: "Your library at <path> belongs to another user (as a run of Brevanto with sudo leaves it),
// so Brevanto cannot open it and wrote nothing into it. Give its folder back to yourself in a terminal
// with: sudo chown -R "$USER" '<folder>', then start Brevanto again." (With `file`, its -wal, -shm or a
// folder above: "The file <file> beside your library at <path> belongs ..., so Brevanto cannot open the
// library and wrote ...".)
// cannot_write: "Brevanto may not write your library at <path> (the system says: <reason>), so it cannot
// open the library and wrote nothing into it. Make the file writable for yourself again (chmod u+w
// '<path>', or, where lsattr shows it immutable, sudo chattr -i '<path>'), then start Brevanto again."; with
// `file`: "...at <path>: the system refuses <file> (<reason>), so ... Make that one writable ... '<file>' ...".
std::optional<std::string> library_problem_sentence(const LibraryProblem& problem);

// What a write into a library found damaged fails with.
inline constexpr const char* kDamagedLibraryWriteRefusal =
    "Your library is damaged, so Brevanto writes nothing more into it: restore a backup of it, or move it "
    "aside and start with an empty library.";

}  // namespace db_plugin
