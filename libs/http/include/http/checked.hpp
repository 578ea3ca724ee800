#pragma once
// Provider requests with bounded replies: a success body is kept whole up to a cap (by default the
// largest plausible transcript document), any other status's body only up to 64 KiB (as text for
// error messages), and a failure tells whether the reply's head had arrived (a send failure) or not
// (a body failure). Plus streamed file bodies and the audio content type of a file name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"

namespace http {

inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;
// The largest answer a provider is read for: a transcript document with every word timed, speakers,
// utterances and two channels runs to some 3 MB per hour of talk, so six hours of two people talking
// over each other stay well below it. Reading stops at the bound; the rest is never taken.
inline constexpr std::size_t kSuccessBodyLimit = 64 * 1024 * 1024;

struct CheckedReply {
  long status = 0;
  std::vector<Header> headers;
  std::string body;        // whole for 2xx; at most kErrorBodyLimit bytes otherwise
  bool truncated = false;  // a non-2xx body was longer than what was kept
  bool success() const { return status >= 200 && status <= 299; }
  // A non-2xx body as text: UTF-8 with invalid sequences replaced, "\n[response body truncated]"
  // appended when it was cut.
  std::string error_text() const;
};

struct CheckedError {
  Error error;
  bool head_received = false;  // the status and headers had arrived: a body failure
};

// Sends `request`; a 2xx body beyond `success_limit` fails with too_large ("the reply body is larger
// than 64 MiB"), the transfer stopped there.
async::Task<std::expected<CheckedReply, CheckedError>> send_checked(Request request,
                                                                    std::size_t success_limit = kSuccessBodyLimit);

// The text of at most kErrorBodyLimit bytes as error messages show it.
std::string bounded_body_text(std::string_view bytes, bool truncated);

// A file streamed in reads of up to `piece` bytes (4096 unless told; a large upload asks for the
// transfer's whole buffer), with its size from its metadata.
struct FileBody {
  BodySource source;
  std::uint64_t size = 0;
  bool sized = true;  // false: the size is not known before the end (the body goes out chunked)
};
enum class FileBodyFailure { open, inspect };
struct FileBodyError {
  FileBodyFailure failure = FileBodyFailure::open;
  std::string message;  // the system's text
};
std::expected<FileBody, FileBodyError> open_file_body(const std::filesystem::path& path, std::size_t piece = 4096);

// How far a file that is still being written has got.
struct FileGrowth {
  enum class State { writing, complete, failed };
  std::uint64_t bytes = 0;  // in the file now
  State state = State::writing;
};
// Blocks until the file holds more than `offset` bytes or its writer has ended.
using GrowthWait = std::function<FileGrowth(std::uint64_t offset)>;
// A file streamed while it is written: each read takes what the writer has put in the file and
// waits for more, up to the writer's end. The file is opened at the first bytes (it need not exist
// before), and its size is unknown before the end (sized is false). A writer that fails, or a file
// that cannot be opened or holds less than its writer said, aborts the request.
std::expected<FileBody, FileBodyError> open_growing_file_body(const std::filesystem::path& path, GrowthWait wait);

// "audio/wav" for ".wav" and the other audio extensions (compared exactly, case-sensitive);
// "application/octet-stream" otherwise.
std::string_view mime_type_for_path(const std::filesystem::path& path);

}  // namespace http
