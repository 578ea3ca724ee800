#include "platform/child_processes.hpp"

#include <base/log.hpp>
#include <base/panic.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>

extern char** environ;

namespace platform {

// Every field but `status` is fixed at start; `status` is guarded by the registry's mutex.
struct ProcessRegistry::Child {
  Child(pid_t p, std::string n, int fd) : pid(p), name(std::move(n)), pidfd(fd) {}
  ~Child() { ::close(pidfd); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  const pid_t pid;
  const std::string name;
  const int pidfd;
  std::optional<ExitStatus> status;  // set once reaped
};

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int error) { return std::generic_category().message(error); }

// Waits until the process behind `pidfd` has ended or `deadline` passes; true when it has ended.
// An ended child stays unreaped, so this never races with pid reuse.
bool wait_ended(int pidfd, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd watch{pidfd, POLLIN, 0};
    const int rc = ::poll(&watch, 1, timeout_ms);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) base::panic("polling a child process failed: " + errno_text(errno));
  }
}

bool has_ended(int pidfd) { return wait_ended(pidfd, Clock::now()); }

// Reaps the child if it has ended, recording its status. Caller holds the registry's mutex.
bool try_reap(pid_t pid, int pidfd, std::optional<ExitStatus>& status) {
  if (status) return true;
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0) {
    if (info.si_pid != pid) return false;  // still running
    if (info.si_code == CLD_EXITED) status = ExitStatus{info.si_status, std::nullopt};
    else status = ExitStatus{std::nullopt, info.si_status};
    return true;
  }
  // Typically ECHILD: something outside the registry reaped it, so the status is gone.
  status = ExitStatus{};
  return true;
}

// The inherited environment with `additions` laid over it; the last addition of a name wins.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& additions) {
  const auto added = [&](std::string_view name) {
    return std::ranges::any_of(additions, [&](const auto& entry) { return entry.first == name; });
  };
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!added(text.substr(0, text.find('=')))) out.emplace_back(text);
  }
  for (std::size_t i = 0; i < additions.size(); ++i) {
    const auto& [name, value] = additions[i];
    const bool overridden_later = std::any_of(additions.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                              additions.end(), [&](const auto& e) { return e.first == name; });
    if (!overridden_later) out.push_back(name + "=" + value);
  }
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals and default dispositions, whatever threads of this
    // process have blocked or ignored (an ignored SIGPIPE would otherwise survive exec).
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

std::unexpected<ProcessError> fail(std::string message, std::error_code code = {}) {
  return std::unexpected(ProcessError{std::move(message), code});
}

// A pipe for one of the child's outputs: both ends close-on-exec (the child gets its end through
// dup2), the read end non-blocking so that a waiting reader never stalls a thread.
struct OutputPipe {
  OwnedFd read;
  OwnedFd write;
};

std::expected<OutputPipe, int> make_output_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  OutputPipe pipe{OwnedFd(fds[0]), OwnedFd(fds[1])};
  if (::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0) return std::unexpected(errno);
  return pipe;
}

// The program's path: argv[0] itself when it names a path, else the first executable of that name in
// this process's PATH. An errno when there is none.
std::expected<std::string, int> resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  while (true) {
    const std::size_t end = std::min(dirs.find(':'), dirs.size());
    const std::string_view dir = dirs.substr(0, end);
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (errno == EACCES) error = EACCES;
    if (end == dirs.size()) return std::unexpected(error);
    dirs.remove_prefix(end + 1);
  }
}

// What the child of a limited start does between vfork and exec. It shares this process's memory
// until the exec, so it makes raw system calls only (no libc or sanitizer wrapper may touch the shared
// state) and writes the failing step's errno into `error`.
struct LimitedStart {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;
  bool null_stdin = false;
  // Standard output and error: -1 inherited, -2 /dev/null, else the descriptor to put there.
  int outputs[2] = {-1, -1};
  std::optional<std::uint64_t> address_space_limit;
  bool end_with_parent = false;
};

// The kernel's own sigaction record (rt_sigaction), which differs from libc's.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

[[noreturn]] void run_limited_child(const LimitedStart& start, pid_t parent, volatile int& error) {
  const auto fail = [&error](long result) {
    error = result < 0 ? static_cast<int>(-result) : EIO;
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
  };
  // A raw call: the negated errno on failure.
  const auto call = [](auto... args) -> long {
    const long result = ::syscall(args...);
    return result < 0 ? -errno : result;
  };
  // Default dispositions and no blocked signal, as posix_spawn gives the other children.
  const KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) call(SYS_rt_sigaction, signal, &default_action, nullptr, sizeof(std::uint64_t));
  }
  const std::uint64_t none = 0;
  call(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  if (start.end_with_parent) {
    if (const long rc = call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0); rc < 0) fail(rc);
    // The parent ended before the signal was armed.
    if (call(SYS_getppid) != parent) ::syscall(SYS_exit_group, 127);
  }
  if (start.address_space_limit) {
    const rlimit limit{static_cast<rlim_t>(*start.address_space_limit), static_cast<rlim_t>(*start.address_space_limit)};
    if (const long rc = call(SYS_prlimit64, 0, RLIMIT_AS, &limit, nullptr); rc < 0) fail(rc);
  }
  if (start.working_dir != nullptr) {
    if (const long rc = call(SYS_chdir, start.working_dir); rc < 0) fail(rc);
  }
  const auto put = [&](long fd, int target) {
    if (fd < 0) fail(fd);
    if (const long rc = call(SYS_dup2, fd, target); rc < 0) fail(rc);
  };
  const auto put_null = [&](int target, int flags) {
    const long fd = call(SYS_openat, AT_FDCWD, "/dev/null", flags | O_CLOEXEC, 0);
    put(fd, target);
    call(SYS_close, fd);
  };
  if (start.null_stdin) put_null(0, O_RDONLY);
  for (int i = 0; i < 2; ++i) {
    if (start.outputs[i] == -2) put_null(i + 1, O_WRONLY);
    else if (start.outputs[i] >= 0) put(start.outputs[i], i + 1);
  }
  fail(call(SYS_execve, start.program, start.argv, start.envp));
  __builtin_unreachable();
}

// Starts the child of a limited start; 0 and its pid, or the errno of the step that failed.
int start_limited(const LimitedStart& start, pid_t& pid) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // No handler of this process may run in the child while it shares this process's memory.
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  volatile int error = 0;
  const pid_t child = ::vfork();
  if (child == 0) run_limited_child(start, parent, error);
  const int vfork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return vfork_error;
  if (error != 0) {
    ::waitpid(child, nullptr, 0);
    return error;
  }
  pid = child;
  return 0;
}

}  // namespace

ProcessRegistry& ProcessRegistry::process_wide() {
  static auto* registry = new ProcessRegistry();
  return *registry;
}

ProcessRegistry::ProcessRegistry() = default;
ProcessRegistry::~ProcessRegistry() = default;

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<pid_t, ProcessError> ProcessRegistry::start(const ProcessSpec& spec) {
  auto spawned = spawn(spec);
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  return spawned->pid;
}

std::expected<SpawnedProcess, ProcessError> ProcessRegistry::spawn(const ProcessSpec& spec) {
  if (spec.argv.empty() || spec.argv.front().empty()) return fail("no program to start");
  const std::string& program = spec.argv.front();
  for (const auto& [name, value] : spec.env) {
    if (name.empty() || name.find('=') != std::string::npos) {
      return fail("failed to start " + program + ": invalid environment variable name \"" + name + "\"");
    }
  }

  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env;
  if (spec.inherit_env) {
    env = environment_with(spec.env);
  } else {
    for (const auto& [name, value] : spec.env) env.push_back(name + "=" + value);
  }
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);

  SpawnSetup setup;
  if (spec.working_dir) ::posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir->c_str());
  if (spec.null_stdin) ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  SpawnedProcess out;
  std::optional<OutputPipe> pipes[2];
  const std::pair<Output, int> outputs[] = {{spec.stdout_to, 1}, {spec.stderr_to, 2}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto [to, fd] = outputs[i];
    if (to == Output::null) ::posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", O_WRONLY, 0);
    if (to != Output::pipe) continue;
    auto pipe = make_output_pipe();
    if (!pipe) {
      return fail("failed to start " + program + ": " + errno_text(pipe.error()),
                  std::error_code(pipe.error(), std::generic_category()));
    }
    ::posix_spawn_file_actions_adddup2(&setup.actions, pipe->write.get(), fd);
    pipes[i] = std::move(*pipe);
  }
  pid_t pid = 0;
  // glibc reports a failed chdir or exec in the child as the result here; so does start_limited.
  int rc = 0;
  if (spec.address_space_limit || spec.end_with_parent) {
    auto resolved = resolve_program(program);
    if (!resolved) {
      rc = resolved.error();
    } else {
      LimitedStart start{.program = resolved->c_str(),
                         .argv = argv.data(),
                         .envp = envp.data(),
                         .working_dir = spec.working_dir ? spec.working_dir->c_str() : nullptr,
                         .null_stdin = spec.null_stdin,
                         .address_space_limit = spec.address_space_limit,
                         .end_with_parent = spec.end_with_parent};
      for (std::size_t i = 0; i < 2; ++i) {
        if (outputs[i].first == Output::null) start.outputs[i] = -2;
        if (pipes[i]) start.outputs[i] = pipes[i]->write.get();
      }
      rc = start_limited(start, pid);
    }
  } else {
    rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  }
  if (rc != 0) {
    return fail("failed to start " + program + ": " + errno_text(rc), std::error_code(rc, std::generic_category()));
  }
  // Only the child keeps the write ends, so the reader sees the end of the output when it ends.
  if (pipes[0]) out.stdout_pipe = std::move(pipes[0]->read);
  if (pipes[1]) out.stderr_pipe = std::move(pipes[1]->read);
  out.pid = pid;

  const int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int error = errno;
    // Still our unreaped child, so its pid is safe to signal.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail("failed to track " + program + ": " + errno_text(error));
  }

  auto child = std::make_shared<Child>(pid, std::filesystem::path(program).filename().string(), pidfd);
  std::lock_guard lock(mutex_);
  children_.push_back(std::move(child));
  return out;
}

std::expected<OwnedFd, ProcessError> ProcessRegistry::end_watch(pid_t pid) {
  auto child = find(pid);
  if (!child) return fail("process " + std::to_string(pid) + " is not a child tracked here");
  const int fd = ::fcntl(child->pidfd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail("failed to watch process " + std::to_string(pid) + ": " + errno_text(errno));
  return OwnedFd(fd);
}

std::vector<ChildProcess> ProcessRegistry::running() {
  std::lock_guard lock(mutex_);
  std::vector<ChildProcess> out;
  for (const auto& child : children_) {
    if (!child->status && !has_ended(child->pidfd)) out.push_back({child->pid, child->name});
  }
  return out;
}

std::shared_ptr<ProcessRegistry::Child> ProcessRegistry::find(pid_t pid) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find_if(children_, [&](const auto& child) { return child->pid == pid; });
  return it == children_.end() ? nullptr : *it;
}

bool ProcessRegistry::signal_if_running(Child& child, int signal) {
  std::lock_guard lock(mutex_);
  if (child.status || has_ended(child.pidfd)) return false;
  ::pidfd_send_signal(child.pidfd, signal, nullptr, 0);
  return true;
}

void ProcessRegistry::kill_now(Child& child) {
  if (signal_if_running(child, SIGKILL)) {
    base::log::warn("platform", "child_process_killed", {{"pid", child.pid}, {"name", child.name}});
  }
}

ExitStatus ProcessRegistry::collect(const std::shared_ptr<Child>& child) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (try_reap(child->pid, child->pidfd, child->status)) {
        std::erase(children_, child);
        return *child->status;
      }
    }
    wait_ended(child->pidfd, std::nullopt);
  }
}

std::expected<ExitStatus, ProcessError> ProcessRegistry::wait(pid_t pid) {
  auto child = find(pid);
  if (!child) return fail("process " + std::to_string(pid) + " is not a child tracked here");
  return collect(child);
}

std::expected<ExitStatus, ProcessError> ProcessRegistry::terminate(pid_t pid, std::chrono::milliseconds grace) {
  auto child = find(pid);
  if (!child) return fail("process " + std::to_string(pid) + " is not a child tracked here");
  if (signal_if_running(*child, SIGTERM) && !wait_ended(child->pidfd, Clock::now() + grace)) kill_now(*child);
  return collect(child);
}

std::expected<void, ProcessError> ProcessRegistry::kill(pid_t pid) {
  auto child = find(pid);
  if (!child) return fail("process " + std::to_string(pid) + " is not a child tracked here");
  kill_now(*child);
  return {};
}

std::size_t ProcessRegistry::terminate_all(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<Child>> all;
  {
    std::lock_guard lock(mutex_);
    all = children_;
  }
  std::vector<std::shared_ptr<Child>> signalled;
  for (const auto& child : all) {
    if (signal_if_running(*child, SIGTERM)) signalled.push_back(child);
  }
  const auto deadline = Clock::now() + grace;
  for (const auto& child : signalled) {
    if (!wait_ended(child->pidfd, deadline)) kill_now(*child);
  }
  for (const auto& child : all) collect(child);
  return signalled.size();
}

}  // namespace platform
