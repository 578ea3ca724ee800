#include "hooks/runner.hpp"

#include <async/clock.hpp>
#include <async/readable.hpp>
#include <async/task.hpp>
#include <base/utf8.hpp>
#include <platform/dirs.hpp>

#include <boost/asio/this_coro.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>

#include <unistd.h>

namespace hooks {

namespace {

using namespace std::chrono_literals;

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string system_text(int error) { return std::generic_category().message(error); }

// Drains one output pipe to its end, keeping the first `limit` bytes.
async::Task<std::string> read_hook_stream(platform::OwnedFd pipe, std::size_t limit) {
  std::string kept;
  kept.reserve(std::min(limit, HOOK_READ_CHUNK_BYTES));
  std::vector<char> buffer(HOOK_READ_CHUNK_BYTES);
  bool truncated = false;
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
    if (n > 0) {
      const std::size_t room = limit > kept.size() ? limit - kept.size() : 0;
      kept.append(buffer.data(), std::min(static_cast<std::size_t>(n), room));
      if (static_cast<std::size_t>(n) > room) truncated = true;
      continue;
    }
    if (n == 0) {
      auto text = base::to_valid_utf8(kept);
      if (truncated) text += "\n[hook output truncated]";
      co_return text;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      std::string failure;
      try {
        co_await async::readable(pipe.get());
      } catch (const std::system_error& waiting) {
        failure = waiting.code().message();
      }
      if (failure.empty()) continue;
      co_return base::to_valid_utf8(kept) + "\n[failed to read hook output: " + failure + "]";
    }
    co_return base::to_valid_utf8(kept) + "\n[failed to read hook output: " + system_text(error) + "]";
  }
}

// The reader's text once its pipe has closed, waiting 1 s at most; a reader still open then is dropped.
async::Task<std::string> collect_hook_output(std::optional<async::JoinHandle<std::string>>& reader) {
  if (!reader) co_return std::string();
  auto joined = co_await async::timeout(std::chrono::seconds(OUTPUT_CLOSE_TIMEOUT_SECS), reader->join());
  reader.reset();
  if (!joined) co_return std::string("[hook output did not close]");
  if (!*joined) co_return "[failed to collect hook output: " + joined->error().to_string() + "]";
  co_return std::move(**joined);
}

// Nothing, or why waiting for the end failed.
async::Task<std::optional<std::string>> wait_until_readable(int fd) {
  try {
    co_await async::readable(fd);
  } catch (const std::system_error& error) {
    co_return error.code().message();
  }
  co_return std::nullopt;
}

// Kills the child unless its status was collected: a command abandoned midway leaves no process behind.
struct ChildGuard {
  platform::ProcessRegistry& processes;
  pid_t pid;
  bool collected = false;
  ~ChildGuard() {
    if (collected) return;
    (void)processes.kill(pid);
    // The killed child is reaped on the blocking pool, away from the runtime's workers.
    async::spawn_blocking([&processes = processes, pid = pid] { (void)processes.wait(pid); }).detach();
  }
};

}  // namespace

RunnerEnvironment RunnerEnvironment::current() {
  RunnerEnvironment environment;
  environment.env = process_env;
  if (auto home = platform::home_dir()) environment.home = home->string();
  return environment;
}

async::Task<HookResult> run_hook(HookDefinition definition, std::vector<std::string> event_args,
                                 RunnerEnvironment environment) {
  HookResult result{.command = definition.command};
  const EnvLookup env = environment.env ? environment.env : EnvLookup(process_env);
  auto expanded = expand_command(definition.command, env, environment.home);
  auto argv = split_command_words(expanded ? *expanded : definition.command);
  if (argv.empty()) {
    result.stderr_text = "empty command";
    co_return result;
  }
  argv.insert(argv.end(), std::make_move_iterator(event_args.begin()), std::make_move_iterator(event_args.end()));

  auto& processes = *environment.processes;
  auto spawned = processes.spawn({.argv = std::move(argv),
                                  .stdout_to = platform::Output::pipe,
                                  .stderr_to = platform::Output::pipe});
  if (!spawned) {
    const auto& error = spawned.error();
    result.stderr_text = "failed to spawn command: " + (error.code ? error.code.message() : error.message);
    co_return result;
  }
  ChildGuard child{processes, spawned->pid};
  std::optional<async::JoinHandle<std::string>> out_reader =
      async::spawn(read_hook_stream(std::move(spawned->stdout_pipe), MAX_HOOK_OUTPUT_BYTES));
  std::optional<async::JoinHandle<std::string>> err_reader =
      async::spawn(read_hook_stream(std::move(spawned->stderr_pipe), MAX_HOOK_OUTPUT_BYTES));

  std::optional<std::string> wait_failure;
  bool ended = false;
  auto watch = processes.end_watch(child.pid);
  if (!watch) {
    wait_failure = watch.error().to_string();
  } else {
    auto waited = co_await async::timeout(std::chrono::seconds(HOOK_TIMEOUT_SECS), wait_until_readable(watch->get()));
    if (waited && *waited) wait_failure = **waited;
    ended = waited && !*waited;
  }

  if (ended) {
    auto status = processes.wait(child.pid);
    child.collected = true;
    if (status) {
      result.exit_code = status->code;
      result.success = status->code == 0;
      result.stdout_text = co_await collect_hook_output(out_reader);
      result.stderr_text = co_await collect_hook_output(err_reader);
      co_return result;
    }
    wait_failure = status.error().to_string();
  } else {
    // Timed out, or the wait failed: the child is killed and waited for until it has ended.
    (void)processes.kill(child.pid);
    if (watch) co_await wait_until_readable(watch->get());
    (void)processes.wait(child.pid);
    child.collected = true;
  }
  (void)co_await collect_hook_output(out_reader);
  (void)co_await collect_hook_output(err_reader);
  result.stderr_text = wait_failure ? "failed to wait for command: " + *wait_failure
                                    : "hook timed out after " + std::to_string(HOOK_TIMEOUT_SECS) + " seconds";
  co_return result;
}

async::Task<std::vector<HookResult>> run_hooks(HooksConfig config, HookEvent event, RunnerEnvironment environment) {
  const auto args = hook_cli_args(event);
  std::vector<HookResult> results;
  auto found = config.on.find(std::string(event_name(event)));
  if (found == config.on.end() || found->second.empty()) co_return results;
  const auto& definitions = found->second;
  const std::size_t taken = std::min(definitions.size(), MAX_HOOKS_PER_EVENT);
  results.reserve(taken);

  // The commands run in turn with this task, on its strand; a window of four, delivered in order.
  const auto strand = co_await boost::asio::this_coro::executor;
  std::deque<std::pair<std::string, async::JoinHandle<HookResult>>> window;
  auto deliver = [&]() -> async::Task<void> {
    auto [command, handle] = std::move(window.front());
    window.pop_front();
    auto joined = co_await handle.join();
    if (joined) results.push_back(std::move(*joined));
    else results.push_back(HookResult{.command = std::move(command), .stderr_text = joined.error().to_string()});
  };
  for (std::size_t i = 0; i < taken; ++i) {
    if (window.size() == MAX_CONCURRENT_HOOKS) co_await deliver();
    window.emplace_back(definitions[i].command, async::spawn(strand, run_hook(definitions[i], args, environment)));
  }
  while (!window.empty()) co_await deliver();
  co_return results;
}

}  // namespace hooks
