#include "detect/mic/usage.hpp"

#include <json/error.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

namespace detect {

namespace {

MicQueryResult query_over(pulse::Connection& connection) {
  auto sources = connection.sources();
  if (!sources) return std::unexpected(MicUsageError{MicUsageError::Kind::AudioProcessQuery, sources.error()});
  auto outputs = connection.source_outputs();
  if (!outputs) return std::unexpected(MicUsageError{MicUsageError::Kind::AudioProcessQuery, outputs.error()});
  return mic_apps_from_streams(*outputs, *sources, static_cast<std::int64_t>(getpid()));
}

}  // namespace

std::string debug_form(const MicUsageEvent& event) {
  return std::string(event.kind == MicUsageEvent::Kind::MicStarted ? "MicStarted(" : "MicStopped(") +
         detect::debug_form(event.apps) + ")";
}

std::string MicUsageError::to_string() const {
  return (kind == Kind::AudioProcessQuery ? "failed to get audio processes: " : "failed to inspect audio process state: ") +
         text;
}

std::string MicUsageError::debug_form() const {
  return std::string(kind == Kind::AudioProcessQuery ? "AudioProcessQuery(" : "AudioProcessState(") + json::quoted_text(text) +
         ")";
}

std::vector<MicUsageEvent> diff_mic_apps(std::vector<InstalledApp>& known, std::vector<InstalledApp> current) {
  std::set<std::string> previous_ids;
  std::set<std::string> current_ids;
  for (const auto& app : known) previous_ids.insert(app.id);
  for (const auto& app : current) current_ids.insert(app.id);
  MicUsageEvent started{MicUsageEvent::Kind::MicStarted, {}};
  MicUsageEvent stopped{MicUsageEvent::Kind::MicStopped, {}};
  for (const auto& app : current)
    if (!previous_ids.contains(app.id)) started.apps.push_back(app);
  for (auto& app : known)
    if (!current_ids.contains(app.id)) stopped.apps.push_back(std::move(app));
  known = std::move(current);
  std::vector<MicUsageEvent> events;
  if (!started.apps.empty()) events.push_back(std::move(started));
  if (!stopped.apps.empty()) events.push_back(std::move(stopped));
  return events;
}

std::optional<std::string> process_executable_name(std::int64_t pid, const std::optional<std::string>& binary) {
  if (pid <= 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  if (access(dir.c_str(), F_OK) != 0) return std::nullopt;
  std::array<char, PATH_MAX> target{};
  const auto length = readlink((dir + "/exe").c_str(), target.data(), target.size());
  if (length > 0 && static_cast<std::size_t>(length) < target.size()) {
    std::string_view path(target.data(), static_cast<std::size_t>(length));
    if (path.ends_with(" (deleted)")) path.remove_suffix(10);
    const auto slash = path.rfind('/');
    auto name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    if (!name.empty()) return std::string(name);
  }
  std::ifstream comm(dir + "/comm");
  std::array<char, 64> bytes{};
  comm.read(bytes.data(), bytes.size());
  std::string_view name(bytes.data(), static_cast<std::size_t>(comm.gcount()));
  if (name.ends_with('\n')) name.remove_suffix(1);
  if (!name.empty()) return std::string(name);
  return binary;
}

std::vector<InstalledApp> mic_apps_from_streams(const std::vector<pulse::SourceOutputInfo>& outputs,
                                                const std::vector<pulse::DeviceInfo>& sources, std::int64_t own_pid,
                                                const ProcessNamer& namer) {
  std::set<std::uint32_t> monitors;
  for (const auto& source : sources)
    if (source.is_monitor) monitors.insert(source.index);
  // By process id, so the lowest id of an application names it; the binary a client gave is kept.
  std::map<std::int64_t, std::optional<std::string>> processes;
  for (const auto& output : outputs) {
    if (output.corked || monitors.contains(output.source) || !output.process_id) continue;
    const auto pid = *output.process_id;
    if (pid <= 0 || pid == own_pid) continue;
    processes.emplace(pid, output.process_binary);
  }
  std::vector<InstalledApp> candidates;
  for (const auto& [pid, binary] : processes) {
    const auto name = namer(pid, binary);
    if (!name) continue;
    if (auto app = app_for_process(*name)) candidates.push_back(std::move(*app));
  }
  return unique_apps_by_name(std::move(candidates), [](const InstalledApp& app) { return app.id; });
}

MicQueryResult query_mic_session_processes() {
  auto connection = pulse::Connection::open("brevanto-mic-query");
  if (!connection) return std::unexpected(MicUsageError{MicUsageError::Kind::AudioProcessQuery, connection.error()});
  return query_over(**connection);
}

MicQueryResult PulseMicQuery::operator()() {
  if (!connection_ || !connection_->healthy()) {
    connection_.reset();
    auto opened = pulse::Connection::open("brevanto-mic-detector");
    if (!opened) return std::unexpected(MicUsageError{MicUsageError::Kind::AudioProcessQuery, opened.error()});
    connection_ = std::move(*opened);
  }
  auto result = query_over(*connection_);
  if (!result) connection_.reset();
  return result;
}

}  // namespace detect
