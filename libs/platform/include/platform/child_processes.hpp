#pragma once
// Programs this process starts, tracked by pid so that only they are ever signalled.
//
// Each child is held by a pidfd from the moment it starts, and signals go through that pidfd. A child
// that ends stays unreaped (its pid reserved, so no other process can get it) until wait(),
// terminate() or terminate_all() collects its exit status; the registry then forgets it. So a pid
// handed out here names the same process until the caller collects it. All members are thread-safe.
//
// Children still running when a registry is destroyed keep running; end them first with
// terminate_all(). Nothing else in the process may reap children with waitpid(-1) or ignore SIGCHLD,
// or exit statuses are lost (they are then reported as unknown).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

// Where a child's standard output or error goes.
enum class Output {
  inherit,  // this process's own
  null,     // /dev/null
  pipe,     // a pipe whose read end spawn() hands out
};

struct ProcessSpec {
  // argv[0] names the program: a path, or a bare name looked up in this process's PATH. No shell.
  std::vector<std::string> argv;
  // Added to the inherited environment; a name that is already set takes the new value.
  std::vector<std::pair<std::string, std::string>> env;
  // Where the program starts; this process's working directory when absent.
  std::optional<std::filesystem::path> working_dir;
  // False: the program sees `env` alone, nothing of this process's environment.
  bool inherit_env = true;
  // True: standard input reads from /dev/null (end of file at once). False: this process's own, which is
  // Brevanto's terminal, where only the back end reads the user's answers (host/user_question.hpp).
  bool null_stdin = true;
  Output stdout_to = Output::inherit;
  Output stderr_to = Output::inherit;
  // Limits the program runs under. A ProcessSpec that asks for one is started by vfork and exec,
  // since posix_spawn cannot set them; its other members mean the same either way.
  // RLIMIT_AS, soft and hard, in bytes: an allocation past it fails inside the program.
  std::optional<std::uint64_t> address_space_limit;
  // PR_SET_PDEATHSIG with SIGKILL: the program is killed when the thread that started it ends (the
  // runtime's worker threads last as long as the process), so it never outlives a crashed process.
  bool end_with_parent = false;
};

// A file descriptor closed when the object goes away.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A started child with the read ends of the pipes its spec asked for (close-on-exec, non-blocking).
struct SpawnedProcess {
  pid_t pid = -1;
  OwnedFd stdout_pipe;
  OwnedFd stderr_pipe;
};

struct ChildProcess {
  pid_t pid;
  std::string name;  // file name of argv[0]
};

struct ExitStatus {
  std::optional<int> code;    // the program exited with this code
  std::optional<int> signal;  // a signal ended it
  // Neither is set when someone outside the registry reaped the child.
  bool success() const { return code == 0; }
};

struct ProcessError {
  std::string message;
  std::error_code code;  // the system's error when starting failed on one
  std::string to_string() const { return message; }
};

class ProcessRegistry {
 public:
  // The registry of the whole process; never destroyed, so exit paths can still use it.
  static ProcessRegistry& process_wide();

  ProcessRegistry();
  ~ProcessRegistry();
  ProcessRegistry(const ProcessRegistry&) = delete;
  ProcessRegistry& operator=(const ProcessRegistry&) = delete;

  // Starts the program; fails when it cannot be executed (missing program, bad working directory).
  // Pipes the spec asks for are closed at once: use spawn() to read them.
  std::expected<pid_t, ProcessError> start(const ProcessSpec& spec);

  // start(), handing out the read ends of the spec's pipes.
  std::expected<SpawnedProcess, ProcessError> spawn(const ProcessSpec& spec);

  // A descriptor that becomes readable (poll, epoll) once the child has ended, for callers that wait
  // for it without blocking a thread; collect the status with wait() afterwards. Fails like wait()
  // for a pid not tracked here.
  std::expected<OwnedFd, ProcessError> end_watch(pid_t pid);

  // Children of this registry that have not ended, in the order they were started.
  std::vector<ChildProcess> running();

  // Blocks until the child ends and hands out its status. Fails for a pid this registry does not
  // track (never started here, or already handed out).
  std::expected<ExitStatus, ProcessError> wait(pid_t pid);

  // Sends SIGTERM, then SIGKILL if the child is still alive after `grace`, and hands out its status.
  // A child that had already ended is not signalled. Fails like wait() for a pid not tracked here.
  std::expected<ExitStatus, ProcessError> terminate(pid_t pid, std::chrono::milliseconds grace);

  // Sends SIGKILL to a child that is still running, without waiting for it or collecting its status
  // (await end_watch(), then wait()). Fails like wait() for a pid not tracked here.
  std::expected<void, ProcessError> kill(pid_t pid);

  // terminate() for every child at once, sharing one grace period. Returns how many were still
  // running and had to be signalled; children that had ended on their own are collected too.
  std::size_t terminate_all(std::chrono::milliseconds grace);

 private:
  struct Child;

  std::shared_ptr<Child> find(pid_t pid);
  bool signal_if_running(Child& child, int signal);
  void kill_now(Child& child);
  ExitStatus collect(const std::shared_ptr<Child>& child);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Child>> children_;
};

}  // namespace platform
