#include "test-support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int spawn_with(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  auto args = c_argv(argv);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc) + " (is it installed?)");
  return pid;
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::kill(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  wait();
}

ChildProcess spawn_process(const std::vector<std::string>& argv) { return ChildProcess(spawn_with(argv, nullptr)); }

ChildProcess spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int pid = -1;
  try {
    pid = spawn_with(argv, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  return ChildProcess(pid);
}

std::string run_process(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  int pid = -1;
  try {
    pid = spawn_with(argv, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ChildProcess child(pid);
  const int status = child.wait();
  if (status != 0) {
    std::string command;
    for (const auto& a : argv) command += a + " ";
    throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
  }
  return out;
}

PulseServer::PulseServer() {
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const auto script = dir_.write_file("server.pa",
                                      "load-module module-native-protocol-unix\n"
                                      "load-module module-null-sink sink_name=speakers "
                                      "sink_properties=device.description=Speakers\n"
                                      "load-module module-suspend-on-idle\n"
                                      "set-default-sink speakers\n");
  env_.set("XDG_RUNTIME_DIR", dir_.path().string());
  env_.set("PULSE_SERVER", "unix:" + socket());
  env_.set("PULSE_RUNTIME_PATH", (dir_.path() / "pulse").string());
  env_.set("PULSE_STATE_PATH", (dir_.path() / "state").string());
  env_.set("PULSE_COOKIE", (dir_.path() / "cookie").string());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto log = (dir_.path() / "server.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  try {
    server_ = ChildProcess(spawn_with({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F",
                                       script.string(), "--log-target=stderr"},
                                      &actions));
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Ready once pactl gets an answer; a server that exits or never answers fails the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    int status = 0;
    if (::waitpid(server_.pid(), &status, WNOHANG) == server_.pid()) {
      server_ = ChildProcess();
      throw std::runtime_error("pulseaudio exited at start-up; see " + log);
    }
    try {
      run_process({"pactl", "--server=" + socket(), "info"});
      return;
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pulseaudio did not start; see " + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PulseServer::~PulseServer() { server_.kill(SIGTERM); }

std::string PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl", "--server=" + socket()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

std::uint32_t PulseServer::load_module(const std::string& name_and_args) const {
  std::vector<std::string> args{"load-module"};
  std::size_t start = 0;
  while (start < name_and_args.size()) {
    auto end = name_and_args.find(' ', start);
    if (end == std::string::npos) end = name_and_args.size();
    if (end > start) args.push_back(name_and_args.substr(start, end - start));
    start = end + 1;
  }
  return static_cast<std::uint32_t>(std::stoul(pactl(args)));
}

void PulseServer::unload_module(std::uint32_t index) const { pactl({"unload-module", std::to_string(index)}); }

std::uint32_t PulseServer::add_null_sink(const std::string& name, const std::string& description) const {
  return load_module("module-null-sink sink_name=" + name + " sink_properties=device.description=" + description);
}

std::filesystem::path PulseServer::pipe_path(const std::string& source_name) const {
  return dir_.path() / (source_name + ".fifo");
}

std::uint32_t PulseServer::add_pipe_source(const std::string& name, const std::string& description,
                                           std::uint32_t rate, std::uint32_t channels) const {
  return load_module("module-pipe-source source_name=" + name + " file=" + pipe_path(name).string() +
                     " format=s16le rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
                     " source_properties=device.description=" + description);
}

void PulseServer::set_default_sink(const std::string& name) const { pactl({"set-default-sink", name}); }
void PulseServer::set_default_source(const std::string& name) const { pactl({"set-default-source", name}); }

std::filesystem::path PulseServer::speech_wav(const std::string& text) const {
  static int counter = 0;
  const auto path = dir_.path() / ("speech" + std::to_string(++counter) + ".wav");
  run_process({"espeak-ng", "-w", path.string(), text});
  return path;
}

ChildProcess PulseServer::play(const std::filesystem::path& wav, const std::string& sink) const {
  return spawn_process({"paplay", "--server=" + socket(), "-d", sink, wav.string()});
}

std::vector<std::int16_t> read_wav_s16(const std::filesystem::path& wav, std::uint32_t* rate) {
  std::ifstream in(wav, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) throw std::runtime_error("not a WAV file: " + wav.string());
  std::size_t at = 12;
  std::vector<std::int16_t> samples;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    const std::string id = bytes.substr(at, 4);
    if (id == "fmt " && rate) std::memcpy(rate, bytes.data() + at + 12, 4);
    if (id == "data") {
      // espeak-ng writing to a file leaves the size at its maximum: take what is there.
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      samples.resize(n);
      std::memcpy(samples.data(), bytes.data() + at + 8, n * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return samples;
}

}  // namespace test_support

namespace test_support {

namespace {

std::vector<double> envelope(const std::vector<float>& x, std::uint32_t rate) {
  const std::size_t window = std::max<std::size_t>(rate / 100, 1);
  std::vector<double> out;
  for (std::size_t start = 0; start + window <= x.size(); start += window) {
    double sum = 0;
    for (std::size_t i = start; i < start + window; ++i) sum += static_cast<double>(x[i]) * x[i];
    out.push_back(std::sqrt(sum / static_cast<double>(window)));
  }
  return out;
}

double correlation_at(const std::vector<double>& a, const std::vector<double>& b, int lag) {
  // a[i] against b[i + lag]
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto j = static_cast<std::ptrdiff_t>(i) + lag;
    if (j < 0 || j >= static_cast<std::ptrdiff_t>(b.size())) continue;
    const double x = a[i], y = b[static_cast<std::size_t>(j)];
    sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    ++n;
  }
  if (n < 10) return -1;
  const double cov = sab - sa * sb / static_cast<double>(n);
  const double va = saa - sa * sa / static_cast<double>(n), vb = sbb - sb * sb / static_cast<double>(n);
  if (va <= 0 || vb <= 0) return 0;
  return cov / std::sqrt(va * vb);
}

}  // namespace

double envelope_correlation(const std::vector<float>& a, std::uint32_t rate_a, const std::vector<float>& b,
                            std::uint32_t rate_b, int max_lag_ms) {
  const auto ea = envelope(a, rate_a), eb = envelope(b, rate_b);
  double best = -1;
  for (int lag = -max_lag_ms / 10; lag <= max_lag_ms / 10; ++lag) best = std::max(best, correlation_at(ea, eb, lag));
  return best;
}

PipeWriter::PipeWriter(std::filesystem::path fifo, std::vector<std::int16_t> samples, std::uint32_t rate)
    : thread_([fifo = std::move(fifo), samples = std::move(samples), rate] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size() * 2;
        const std::size_t block = rate == 0 ? left : std::max<std::size_t>(rate / 50, 1) * 2;
        auto next = std::chrono::steady_clock::now();
        while (left > 0) {
          std::size_t todo = std::min(block, left);
          while (todo > 0) {
            const auto n = ::write(fd, bytes, todo);
            if (n <= 0) {
              ::close(fd);
              return;
            }
            bytes += n;
            todo -= static_cast<std::size_t>(n);
            left -= static_cast<std::size_t>(n);
          }
          next += std::chrono::milliseconds(20);
          if (rate != 0) std::this_thread::sleep_until(next);
        }
        ::close(fd);
      }) {}

PipeWriter::~PipeWriter() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace test_support
