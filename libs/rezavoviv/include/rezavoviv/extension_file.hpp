#pragma once
// The sync extension that the executable carries (the module libs/rezavoviv-extension builds, linked in
// as bytes), its file in the user's cache folder, and the cells a sync-capable pool shares between its
// handle and the preparation of each new connection.
//
// SQLite loads an extension only from a file, so the image is written to
// $XDG_CACHE_HOME/velmor/rezavoviv/1.1.2/corvane-bounded-send-2/linux/gnu/x86_64/<digest>/rezavoviv.so
// (folders 0700, file 0600), <digest> the image's SHA-256 in lower-case hex: two builds of one version
// carry different images, and one path for both would have each rewrite (or refuse) the other's. A file
// there is trusted only while its SHA-256 equals the image's: the check runs at installation and again
// before every load (load.hpp), and a file that differs is rewritten (temporary sibling, flushed, renamed
// over it) and checked again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "async/mutex.hpp"
#include "rezavoviv/error.hpp"
#include "rezavoviv/table_spec.hpp"

namespace rezavoviv {

inline constexpr std::string_view kBundledVersion = "1.1.2";

// The extension image as built, and its SHA-256 (computed once).
std::span<const std::uint8_t> bundled_extension_image();
const std::array<std::uint8_t, 32>& bundled_extension_digest();

// Where the extension file goes; MissingCacheDir when no cache folder is known (platform::cache_dir).
std::expected<std::filesystem::path, RezavovivError> rezavoviv_extension_file_path();

// The extension file, written when missing or different from the image: its path, or MissingCacheDir /
// Io. A failed write leaves no temporary file.
std::expected<std::filesystem::path, RezavovivError> rezavoviv_install_extension_file();

// The same for another image of this version (another build's: the tests stand one in), at its own
// digest's path.
std::expected<std::filesystem::path, RezavovivError> rezavoviv_install_extension_image(
    std::span<const std::uint8_t> image);

// The SHA-256 of the open file `fd` (read from its start).
std::expected<std::array<std::uint8_t, 32>, RezavovivError> file_sha256(int fd);

// The three cells of one sync-capable pool, each behind its own reader-writer lock held only to copy a
// value in or out.
class RezavovivCells {
 public:
  std::vector<RezavovivTableSpec> tables() const;
  std::optional<std::filesystem::path> extension_path() const;
  std::shared_ptr<async::Mutex> load_lock() const;

 private:
  friend void rezavoviv_set_tables(RezavovivCells&, std::vector<RezavovivTableSpec>);
  friend void rezavoviv_clear_tables(RezavovivCells&);
  friend void rezavoviv_register_load_lock(RezavovivCells&, std::filesystem::path, const std::filesystem::path&);

  mutable std::shared_mutex tables_mutex_;
  std::vector<RezavovivTableSpec> tables_;
  mutable std::shared_mutex path_mutex_;
  std::optional<std::filesystem::path> extension_path_;
  mutable std::shared_mutex lock_mutex_;
  std::shared_ptr<async::Mutex> load_lock_;
};

void rezavoviv_set_tables(RezavovivCells& cells, std::vector<RezavovivTableSpec> tables);
void rezavoviv_clear_tables(RezavovivCells& cells);
// Stores the extension path and the load lock of `database_path`: every pool of the process on the same
// path (compared as given, not canonicalised) shares one lock while some pool holds it.
void rezavoviv_register_load_lock(RezavovivCells& cells, std::filesystem::path extension_path,
                                  const std::filesystem::path& database_path);

// What opening a database with the extension does before its pool opens: registers the process-wide
// close hook (CloseHookRegistration with its code, on this and every later call, when that failed),
// installs the extension file and registers the load lock of `database_path` (":memory:" for an
// in-memory database). Returns the extension file's path.
std::expected<std::filesystem::path, RezavovivError> prepare_rezavoviv_cells(
    RezavovivCells& cells, const std::optional<std::filesystem::path>& database_path);

}  // namespace rezavoviv
