#pragma once
// Files a page in a browser sends to the back end: the headless transport's
// POST /upload/<kind>?token=<a window's token>&<parameters>, the file's bytes as the body. Each kind is
// registered by the plugin that stores it, with its size limit and the windows that may send it; the
// body goes to the kind's sink as it arrives, never held whole in memory, and the sink's answer (JSON
// text) is the request's answer. The request is checked as the bridge is (Host, Origin, the token of
// a window); see headless.hpp for the answers. Thread-safe.
//
// The sink's calls run on the bridge's I/O thread, one after another: they should be plain file
// operations (write a chunk, flush and rename at the end), never waits on the runtime.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct UploadRequest {
  std::string window;                                       // the label of the window the token is for
  std::map<std::string, std::string, std::less<>> params;  // the query's parameters but the token
  std::uint64_t size = 0;                                   // the body's length (Content-Length)
};

// An HTTP status (400, 403, 404, 413, 500, 507, ...) and a sentence for the user.
struct UploadRefusal {
  unsigned status = 400;
  std::string message;
};

class UploadSink {
 public:
  virtual ~UploadSink() = default;  // destroyed before finish() succeeded, it removes what it wrote
  virtual std::expected<void, UploadRefusal> write(std::string_view bytes) = 0;
  // Called once every byte is written: puts the file in place and gives the answer's JSON text.
  virtual std::expected<std::string, UploadRefusal> finish() = 0;
};

struct UploadKind {
  std::uint64_t max_bytes = 0;
  std::vector<std::string> windows;  // the window labels that may send it
  std::function<std::expected<std::unique_ptr<UploadSink>, UploadRefusal>(const UploadRequest&)> open;
};

class Uploads {
 public:
  // Registers `kind` under `name` (letters, digits and "-"), replacing an earlier one.
  void add(std::string name, UploadKind kind);
  std::shared_ptr<const UploadKind> find(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const UploadKind>, std::less<>> kinds_;
};

// "12.5 MB", "2 GB": a size in a refusal's sentence (decimal units, as a browser shows file sizes).
std::string upload_size_text(std::uint64_t bytes);

}  // namespace host
