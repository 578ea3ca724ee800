#pragma once
// Runs the hooks of one event: the first 32 commands of the event's list, at most 4 started and not yet
// delivered at a time, results in configuration order. Each command is expanded and split (no shell),
// started with the event's flags appended, given 5 s (then killed), and its standard output and error
// are read on the runtime while it runs, 1 MiB kept per stream. Nothing is logged; the runner never
// fails as a whole.
#include "hooks/command_words.hpp"
#include "hooks/config.hpp"
#include "hooks/event.hpp"

#include <async/core.hpp>
#include <platform/child_processes.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace hooks {

inline constexpr std::size_t MAX_HOOKS_PER_EVENT = 32;
inline constexpr std::size_t MAX_CONCURRENT_HOOKS = 4;
inline constexpr int HOOK_TIMEOUT_SECS = 5;
inline constexpr int OUTPUT_CLOSE_TIMEOUT_SECS = 1;
inline constexpr std::size_t MAX_HOOK_OUTPUT_BYTES = 1'048'576;
inline constexpr std::size_t HOOK_READ_CHUNK_BYTES = 8'192;

struct RunnerEnvironment {
  platform::ProcessRegistry* processes = &platform::ProcessRegistry::process_wide();
  EnvLookup env;                    // this process's environment when empty
  std::optional<std::string> home;  // platform::home_dir() when absent
  static RunnerEnvironment current();
};

async::Task<std::vector<HookResult>> run_hooks(HooksConfig config, HookEvent event,
                                               RunnerEnvironment environment = RunnerEnvironment::current());

async::Task<HookResult> run_hook(HookDefinition definition, std::vector<std::string> event_args,
                                 RunnerEnvironment environment);

}  // namespace hooks
