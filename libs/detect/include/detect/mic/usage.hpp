#pragma once
// Which applications hold the microphone: the change events between two passes, the query's error,
// and the reading of PulseAudio's recording streams (source outputs) as applications: uncorked
// streams of a device source (not a sink's monitor) whose client gives a process id, our own process
// left out, each process named by its executable.
#include "detect/installed_app.hpp"

#include <pulse/connection.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace detect {

struct MicUsageEvent {
  enum class Kind { MicStarted, MicStopped };
  Kind kind = Kind::MicStarted;
  std::vector<InstalledApp> apps;  // never empty
  bool operator==(const MicUsageEvent&) const = default;
};
// MicStarted([InstalledApp { id: "zoom", name: "zoom" }])
std::string debug_form(const MicUsageEvent& event);

struct MicUsageError {
  enum class Kind { AudioProcessQuery, AudioProcessState };
  Kind kind = Kind::AudioProcessQuery;
  std::string text;
  // "failed to get audio processes: <text>" / "failed to inspect audio process state: <text>"
  std::string to_string() const;
  // AudioProcessQuery("<text>")
  std::string debug_form() const;
  bool operator==(const MicUsageError&) const = default;
};

using MicQueryResult = std::expected<std::vector<InstalledApp>, MicUsageError>;
using MicQuery = std::function<MicQueryResult()>;

// The events between the last list and the current one (a start before a stop); `known` becomes
// `current`.
std::vector<MicUsageEvent> diff_mic_apps(std::vector<InstalledApp>& known, std::vector<InstalledApp> current);

// A process's executable name: the base name of /proc/<pid>/exe, else /proc/<pid>/comm, else the
// name its audio client gave; none for a process that no longer exists.
using ProcessNamer = std::function<std::optional<std::string>(std::int64_t pid, const std::optional<std::string>& binary)>;
std::optional<std::string> process_executable_name(std::int64_t pid, const std::optional<std::string>& binary);

// The applications of the recording streams, one per id (the lowest process id's), sorted by name.
std::vector<InstalledApp> mic_apps_from_streams(const std::vector<pulse::SourceOutputInfo>& outputs,
                                                const std::vector<pulse::DeviceInfo>& sources, std::int64_t own_pid,
                                                const ProcessNamer& namer = process_executable_name);

// One query over a connection of its own (what commands use).
MicQueryResult query_mic_session_processes();

// The detector's query: keeps one connection across passes and opens a new one after a failure.
class PulseMicQuery {
 public:
  MicQueryResult operator()();

 private:
  std::shared_ptr<pulse::Connection> connection_;
};

}  // namespace detect
