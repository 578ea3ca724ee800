#include "export-core/compile.hpp"
#include "export-core/system_fonts.hpp"

#include <async/readable.hpp>
#include <async/select.hpp>
#include <async/task.hpp>
#include <async/clock.hpp>
#include <base/utf8.hpp>
#include <storage/atomic_write.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace export_core {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

std::unexpected<CompileError> compile_error(std::string text) {
  return std::unexpected(CompileError{CompileError::Kind::compile, "[" + text + "]"});
}

std::unexpected<CompileError> pdf_error(std::string text) {
  return std::unexpected(CompileError{CompileError::Kind::pdf, "[" + text + "]"});
}

// A private folder of its own for one compilation, removed with what is in it.
class TempFolder {
 public:
  static std::expected<TempFolder, std::string> create(const fs::path& root) {
    std::error_code error;
    fs::path base = root.empty() ? fs::temp_directory_path(error) : root;
    if (error) base = "/tmp";
    auto made = storage::create_temp_dir(base);  // mode 0700
    if (!made) return std::unexpected(made.error().to_string());
    return TempFolder(std::move(*made));
  }
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_text(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(system_text(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return std::unexpected(system_text(errno));
  return {};
}

// The child from its start until its status is collected; a child still running when this goes
// away (the time limit, a cancelled caller) is killed.
class RunningChild {
 public:
  RunningChild(platform::ProcessRegistry& children, pid_t pid) : children_(children), pid_(pid) {}
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    if (!collected_) kill();
  }

  platform::ExitStatus collect() {
    collected_ = true;
    return children_.wait(pid_).value_or(platform::ExitStatus{});
  }
  void kill() {
    collected_ = true;
    (void)children_.terminate(pid_, 0ms);
  }

 private:
  platform::ProcessRegistry& children_;
  pid_t pid_;
  bool collected_ = false;
};

// What the child writes to its error output, the first kMaxDiagnosticsBytes kept, the rest read and
// dropped so that the child never blocks on a full pipe.
class Diagnostics {
 public:
  explicit Diagnostics(int fd) : fd_(fd) {}

  // Reads what is there without waiting; true once the pipe has ended.
  bool read_available() {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        const std::size_t room = kMaxDiagnosticsBytes - std::min(kMaxDiagnosticsBytes, text_.size());
        text_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return !(n < 0 && errno == EAGAIN);  // the end, or an error that ends the reading
    }
  }

  async::Task<void> read_to_end() {
    while (!read_available()) co_await async::readable(fd_);
  }

  // The lines as a list, "a, b".
  std::string joined() const {
    std::string out;
    std::string_view rest = text_;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (base::trim_unicode_white_space(line).empty()) continue;
      if (!out.empty()) out += ", ";
      out += line;
    }
    return base::to_valid_utf8(out);
  }

 private:
  int fd_;
  std::string text_;
};

// Until the child has ended, reading its diagnostics meanwhile.
async::Task<void> await_end(int ended_fd, Diagnostics& diagnostics) {
  auto ended = async::readable(ended_fd);
  auto reading = diagnostics.read_to_end();
  auto first = co_await async::select(std::move(ended), std::move(reading));
  if (first.index() == 1) co_await async::readable(ended_fd);
  // What it wrote before it ended is in the pipe; a descendant holding the pipe open is not waited for.
  diagnostics.read_available();
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  std::string out = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.ends_with('0')) fraction.pop_back();
    out += "." + fraction;
  }
  return out;
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The typesetter's own line when an allocation fails past its address-space limit.
bool ran_out_of_memory(const platform::ExitStatus& status, const std::string& diagnostics) {
  return status.signal && diagnostics.find("memory allocation of ") != std::string::npos;
}

std::string exit_text(const platform::ExitStatus& status) {
  if (status.signal) return "typesetter ended by signal " + std::to_string(*status.signal);
  if (status.code) return "typesetter exited with code " + std::to_string(*status.code);
  return "typesetter ended without a status";
}

// The PDF the child wrote, at most kMaxPdfBytes.
std::expected<std::string, CompileError> read_pdf(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return pdf_error("no readable PDF: " + system_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return pdf_error("no readable PDF: " + system_text(errno));
  if (!S_ISREG(info.st_mode)) return pdf_error("no readable PDF: not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPdfBytes) {
    return pdf_error("the PDF is larger than " + std::to_string(kMaxPdfBytes) + " bytes");
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pdf_error("no readable PDF: " + system_text(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  if (!bytes.starts_with("%PDF-")) return pdf_error("no readable PDF: the output is not a PDF");
  return bytes;
}

}  // namespace

TypesetterTurns::TypesetterTurns(std::size_t max_waiting)
    : max_waiting_(max_waiting), places_(max_waiting + 1) {}

async::Task<std::optional<TypesetterTurns::Turn>> TypesetterTurns::take() const {
  auto place = places_.try_acquire();
  if (!place) co_return std::nullopt;
  auto turn = co_await turn_.lock();
  co_return Turn{std::move(*place), std::move(turn)};
}

std::shared_ptr<TypesetterTurns> TypesetterTurns::process_wide() {
  static const auto turns = std::make_shared<TypesetterTurns>();
  return turns;
}

std::expected<std::size_t, std::string> prepare_temp_root(const fs::path& root) {
  std::error_code error;
  fs::create_directories(root, error);
  if (!error) fs::permissions(root, fs::perms::owner_all, error);
  if (error) return std::unexpected(error.message());
  return storage::remove_stale_temp_dirs(root, storage::process_start());
}

Typesetter typesetter_in(const fs::path& dir) {
  Typesetter typesetter;
  typesetter.executable = dir / "typst";
  typesetter.font_dir = dir / "typst-fonts";
  return typesetter;
}

Typesetter typesetter_beside_executable() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return typesetter_in(error ? fs::path() : executable.parent_path());
}

async::Task<std::expected<std::string, CompileError>> compile_markup_to_pdf(std::string markup,
                                                                           Typesetter typesetter) {
  auto turn = co_await typesetter.turns->take();
  if (!turn) {
    co_return std::unexpected(CompileError{
        CompileError::Kind::busy, "An export is already running and " + std::to_string(typesetter.turns->max_waiting()) +
                                      " more are waiting for it; try again once they have finished."});
  }
  auto folder = TempFolder::create(typesetter.temp_root);
  if (!folder) co_return compile_error("cannot prepare the typesetter's folder: " + folder.error());
  if (auto written = write_new_file(folder->path() / "main.typ", markup); !written) {
    co_return compile_error("cannot prepare the typesetter's folder: " + written.error());
  }

  platform::ProcessSpec spec;
  spec.argv = {typesetter.executable.string(), "compile", "--root", folder->path().string(), "--font-path",
               typesetter.font_dir.string()};
  if (typesetter.system_fonts) {
    for (const auto& dir : system_font_dirs()) {
      spec.argv.emplace_back("--font-path");
      spec.argv.push_back(dir.string());
    }
  }
  for (const char* arg : {"--diagnostic-format", "short", "main.typ", "out.pdf"}) spec.argv.emplace_back(arg);
  spec.env = {{"HOME", folder->path().string()}};
  spec.working_dir = folder->path();
  spec.inherit_env = false;
  spec.null_stdin = true;
  spec.stdout_to = platform::Output::null;
  spec.stderr_to = platform::Output::pipe;
  spec.address_space_limit = typesetter.memory_limit;
  spec.end_with_parent = true;
  auto spawned = typesetter.children->spawn(spec);
  if (!spawned) {
    const auto& error = spawned.error();
    co_return compile_error("typesetter not available: " + (error.code ? error.code.message() : error.message));
  }
  // Declared after the folder, so the child is gone before its folder is removed.
  RunningChild child(*typesetter.children, spawned->pid);
  auto ended_fd = typesetter.children->end_watch(spawned->pid);
  if (!ended_fd) co_return compile_error("typesetter not available: " + ended_fd.error().message);

  Diagnostics diagnostics(spawned->stderr_pipe.get());
  auto running = await_end(ended_fd->get(), diagnostics);
  auto ended = co_await async::timeout(typesetter.time_limit, std::move(running));
  if (!ended) {
    child.kill();
    co_return compile_error("timed out after " + seconds_text(typesetter.time_limit) + " s");
  }
  const platform::ExitStatus status = child.collect();
  if (!status.success()) {
    std::string text = diagnostics.joined();
    if (ran_out_of_memory(status, text)) {
      co_return compile_error("ran out of memory (its limit is " + mebibytes(typesetter.memory_limit) +
                              "): this meeting is too large to export");
    }
    if (text.empty() || status.signal) text += (text.empty() ? "" : ", ") + exit_text(status);
    co_return std::unexpected(CompileError{CompileError::Kind::compile, "[" + text + "]"});
  }

  const fs::path pdf_path = folder->path() / "out.pdf";
  auto read = [&pdf_path] { return read_pdf(pdf_path); };
  co_return co_await async::run_blocking(std::move(read));
}

}  // namespace export_core
