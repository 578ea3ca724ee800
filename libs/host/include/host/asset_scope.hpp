#pragma once
// The local files a web view may load by their asset URL: exact files, added one at a time for the run
// of the application (never a folder, never removed). Both transports serve a file only when its
// canonical path is in the scope: the desktop one under the URI scheme "brevanto-asset", the headless
// one at GET /asset/<percent-encoded path>?token=<a window's token>. Thread-safe.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace host {

class AssetScope {
 public:
  struct Refusal {
    enum class Kind { outside_root, not_a_file, io };
    Kind kind;
    std::string message;  // io: the system's text
  };

  // Adds `file`, links resolved, when it is a regular file whose canonical path lies inside the
  // canonical `root`; answers that canonical path, the form asset_url takes.
  std::expected<std::filesystem::path, Refusal> allow_file(const std::filesystem::path& file,
                                                           const std::filesystem::path& root);

  // Whether `canonical` was added.
  bool allows(const std::filesystem::path& canonical) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> files_;
};

// The Content-Type an asset file is served with, by its extension (letters of either case);
// "application/octet-stream" for an unknown one.
std::string_view asset_file_mime(const std::filesystem::path& file);

// A Range header's single byte range over a file of `size` bytes: [first, last], both inclusive.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
enum class RangeAnswer { whole, partial, unsatisfiable };
// "bytes=a-b", "bytes=a-" or "bytes=-n"; an absent, malformed or multi-range header gives the whole
// file. A partial range is clipped to the file and to `max_length` bytes.
RangeAnswer parse_byte_range(std::optional<std::string_view> header, std::uint64_t size, std::uint64_t max_length,
                             ByteRange& range);

}  // namespace host
