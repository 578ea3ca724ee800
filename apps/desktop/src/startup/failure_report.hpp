#pragma once
// How start-up ends the process before the application exists: one line on standard error and a
// fixed exit code.
#include <optional>
#include <string>
#include <string_view>

namespace brevanto {

// "Brevanto failed to start: <error>", with the home folder, addresses, identifiers and secrets
// replaced by the log redaction's markers.
std::string startup_failure_line(std::string_view error, const std::optional<std::string>& home);

// Writes the redacted failure line, logs `desktop_startup_failed` (without the error text) and exits
// with code 1.
[[noreturn]] void report_startup_failure(std::string_view error);

// "another Brevanto process holds the launch lock; exiting", exit code 0.
[[noreturn]] void exit_launch_lock_held();

// "<other channel's name> is running on the shared database; exiting <own channel's name>".
std::string other_channel_running_line(std::string_view own_identifier, std::string_view other_identifier);
[[noreturn]] void exit_other_channel_running(std::string_view own_identifier, std::string_view other_identifier);

// Ends the process at once (no destructors of globals, which runtime threads may still use), after
// flushing standard output and error.
[[noreturn]] void end_process(int code);

}  // namespace brevanto
