#include "detect-plugin/meeting_windows.hpp"

#include <accessibility/client.hpp>
#include <detect/meeting_ax/analysis.hpp>
#include <detect/meeting_ax/recognition.hpp>
#include <detect/meeting_ax/text.hpp>
#include <json/error.hpp>

#include <algorithm>
#include <limits>

namespace detect_plugin {

namespace {

using detect::MeetingSurface;

constexpr const char* kGoogleMeetHost = "meet.google.com";

class LinuxMeetingDesktop final : public MeetingDesktop {
 public:
  std::vector<detect::ProcessEntry> processes() override { return detect::list_processes(); }
  std::expected<std::vector<detect::DesktopWindow>, std::string> windows(const std::set<std::int64_t>& pids) override {
    return detect::enumerate_windows(pids);
  }
  std::expected<detect::AxSnapshot, std::string> snapshot(const detect::DesktopWindow& window) override {
    return accessibility::Client::shared().snapshot_window(window.pid, window.title, window.handle);
  }
  std::optional<std::string> accessibility_unavailable() override {
    auto probed = accessibility::Client::shared().probe();
    if (probed) return std::nullopt;
    return probed.error();
  }
};

bool matches_family(const detect::ProcessEntry& process, const std::string& key) {
  if (app_family_key(process.name) == key) return true;
  return process.exe_name && app_family_key(*process.exe_name) == key;
}

// Some("title") with quotes, backslashes and control characters escaped, or None.
std::string title_debug_form(const std::optional<std::string>& title) {
  return title ? "Some(" + json::quoted_text(*title) + ")" : "None";
}

const MeetingAppProcess* process_of(const std::vector<MeetingAppProcess>& processes, std::int64_t pid) {
  auto found = std::find_if(processes.begin(), processes.end(), [&](const MeetingAppProcess& p) { return p.pid == pid; });
  return found == processes.end() ? nullptr : &*found;
}

std::set<std::int64_t> pids_of(const std::vector<MeetingAppProcess>& processes) {
  std::set<std::int64_t> pids;
  for (const auto& process : processes)
    if (process.pid >= 0) pids.insert(process.pid);
  return pids;
}

}  // namespace

std::shared_ptr<MeetingDesktop> linux_meeting_desktop() { return std::make_shared<LinuxMeetingDesktop>(); }

std::vector<MeetingAppProcess> find_app_processes(const std::vector<detect::ProcessEntry>& processes,
                                                  std::string_view app_id) {
  const auto key = app_family_key(app_id);
  if (!key) return {};
  std::set<std::int64_t> emitted;
  std::vector<MeetingAppProcess> out;
  for (const auto& process : processes) {
    if (process.zombie || !matches_family(process, *key)) continue;
    const auto parent = std::find_if(processes.begin(), processes.end(),
                                     [&](const detect::ProcessEntry& p) { return p.pid == process.parent; });
    if (parent != processes.end() && parent->pid != process.pid && matches_family(*parent, *key)) continue;
    if (process.pid < std::numeric_limits<std::int32_t>::min() || process.pid > std::numeric_limits<std::int32_t>::max())
      continue;
    if (!emitted.insert(process.pid).second) continue;
    out.push_back({std::string(app_id), process.name, static_cast<std::int32_t>(process.pid)});
  }
  return out;
}

std::vector<MeetingAppProcess> list_meeting_app_processes(const std::vector<detect::ProcessEntry>& processes) {
  std::vector<MeetingAppProcess> out;
  for (const auto& app : known_meeting_apps())
    for (auto& process : find_app_processes(processes, app.id))
      if (!process_of(out, process.pid)) out.push_back(std::move(process));
  return out;
}

std::vector<detect::MeetingAccessibilityInspection> inspect_meeting_windows(MeetingDesktop& desktop) {
  const auto processes = list_meeting_app_processes(desktop.processes());
  if (desktop.accessibility_unavailable()) return {};
  auto windows = desktop.windows(pids_of(processes));
  if (!windows) return {};
  std::vector<detect::MeetingAccessibilityInspection> out;
  for (const auto& window : *windows) {
    const auto* process = process_of(processes, window.pid);
    if (!process) continue;
    auto snapshot = desktop.snapshot(window);
    if (!snapshot) continue;
    const bool browser = is_browser_app(process->app_id);
    auto platform = native_meeting_platform(process->app_id);
    if (browser) platform = web_meeting_platform(window.title, snapshot->nodes);
    detect::MeetingAccessibilityInspection record;
    record.app = {process->app_id, process->name};
    record.pid = process->pid;
    record.platform = platform;
    record.surface = detect::meeting_surface(platform, browser);
    record.accessibility_trusted = true;
    record.active_call = snapshot->complete && platform != MeetingPlatform::Unknown &&
                         std::any_of(snapshot->nodes.begin(), snapshot->nodes.end(), [&](const AxNode& node) {
                           return detect::is_leave_call_control(platform, node);
                         });
    if (record.active_call) {
      record.window_title = window.title;
    } else {
      if (!snapshot->complete) record.warnings.push_back("AT-SPI snapshot was incomplete");
      record.warnings.push_back("AT-SPI found no uniquely validated active meeting controls");
    }
    out.push_back(std::move(record));
  }
  return out;
}

std::optional<std::string> web_chat_context_id(const std::vector<AxNode>& nodes, const std::optional<std::string>& title,
                                               MeetingPlatform platform) {
  const auto scope = detect::locate_chat_scope_and_composer(platform, nodes);
  if (!scope) return std::nullopt;
  std::optional<std::string> identity;
  if (platform == MeetingPlatform::GoogleMeet && title) {
    if (auto code = google_meet_code_from_title(*title)) identity = std::string("https://") + kGoogleMeetHost + "/" + *code;
  }
  if (!identity && title) {
    const auto named = detect::meeting_platforms_in_title(*title);
    const bool validated = std::any_of(nodes.begin(), nodes.end(),
                                       [&](const AxNode& node) { return is_validated_meeting_control(platform, node); });
    if (named.size() == 1 && named.front() == platform && validated)
      identity = "atspi://" + std::string(detect::platform_slug(platform)) + "/" +
                 detect::unicode_lower(detect::trim_text(*title));
  }
  if (!identity) return std::nullopt;
  const auto root = detect::root_node_id(nodes);
  auto items = detect::chat_scope_items(nodes, *scope);
  if (!root || !items) return std::nullopt;
  items->insert(items->begin(), {*identity, "web-area:" + detect::hex_id(*root)});
  return detect::hash_chat_context(detect::platform_slug(platform), *items);
}

detect::MeetingChatCaptureResult capture_meeting_chat(MeetingDesktop& desktop, const std::vector<std::string>& mic_app_ids) {
  std::vector<std::string> known;
  for (const auto& app : known_meeting_apps()) known.emplace_back(app.id);
  const auto selected = select_known_apps_for_bundle_ids(known, mic_app_ids);
  detect::MeetingChatCaptureResult result;
  if (selected.size() != 1) {
    result.warnings.push_back("meeting chat capture requires exactly one active supported meeting app; received " +
                              std::to_string(selected.size()));
    return result;
  }
  const auto& app_id = selected.front();
  const auto base_platform = native_meeting_platform(app_id);
  const bool browser = is_browser_app(app_id);
  const auto base_surface = detect::meeting_surface(base_platform, browser);
  result.platform = base_platform;
  result.surface = base_surface;

  const auto processes = find_app_processes(desktop.processes(), app_id);
  std::vector<std::string> warnings;
  if (processes.empty()) warnings.push_back("the mic-active Linux meeting app has no running process");
  if (auto unavailable = desktop.accessibility_unavailable()) {
    result.warnings = {*unavailable};
    return result;
  }
  std::vector<detect::DesktopWindow> windows;
  if (auto listed = desktop.windows(pids_of(processes))) {
    windows = std::move(*listed);
  } else {
    warnings.push_back("failed to enumerate Linux meeting windows: " + listed.error());
  }
  if (windows.empty()) warnings.push_back("the mic-active Linux meeting app has no visible top-level window");

  struct Candidate {
    detect::MeetingApp app;
    std::string context_id;
    std::vector<AxNode> nodes;
    MeetingSurface surface;
    MeetingPlatform platform;
  };
  std::vector<Candidate> candidates;
  auto last_platform = base_platform;
  for (const auto& window : windows) {
    const auto* process = process_of(processes, window.pid);
    if (!process) continue;
    auto snapshot = desktop.snapshot(window);
    if (!snapshot) {
      warnings.push_back("failed to snapshot AT-SPI window: " + snapshot.error());
      continue;
    }
    if (!snapshot->complete) {
      warnings.push_back("refusing an incomplete AT-SPI snapshot for window " + title_debug_form(window.title));
      continue;
    }
    const auto platform = browser ? web_meeting_platform(window.title, snapshot->nodes) : base_platform;
    if (platform == MeetingPlatform::Unknown) continue;
    last_platform = platform;
    std::optional<std::string> context;
    if (browser) {
      context = web_chat_context_id(snapshot->nodes, window.title, platform);
    } else {
      if (auto scope = detect::locate_chat_scope_and_composer(platform, snapshot->nodes))
        detect::mark_chat_scope(platform, scope->scope, snapshot->nodes);
      context = detect::native_chat_context_id(platform, snapshot->nodes);
    }
    if (!context) continue;
    candidates.push_back({{process->app_id, process->name}, std::move(*context), std::move(snapshot->nodes),
                          browser ? MeetingSurface::Web : MeetingSurface::Native, platform});
  }
  if (candidates.size() != 1) {
    warnings.push_back("meeting chat capture requires exactly one validated visible AT-SPI chat surface; found " +
                       std::to_string(candidates.size()));
    result.platform = last_platform;
    result.warnings = std::move(warnings);
    return result;
  }
  auto& chosen = candidates.front();
  result.app = chosen.app;
  result.platform = chosen.platform;
  result.surface = chosen.surface;
  result.context_id = chosen.context_id;
  result.messages = detect::extract_chat_messages(chosen.platform, browser, chosen.nodes);
  result.warnings = std::move(warnings);
  return result;
}

detect::MeetingChatSendResult meeting_chat_send_refusal() {
  detect::MeetingChatSendResult result;
  result.warnings = {"meeting chat AX send is only available on macOS and Linux"};
  return result;
}

}  // namespace detect_plugin
