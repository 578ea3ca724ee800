#include "detect-plugin/meeting_apps.hpp"

#include <base/utf8.hpp>
#include <detect/meeting_ax/labels.hpp>
#include <detect/meeting_ax/recognition.hpp>
#include <detect/meeting_ax/text.hpp>

#include <algorithm>
#include <set>

namespace detect_plugin {

namespace {

using P = MeetingPlatform;

struct Alias {
  std::string_view stem;
  std::string_view id;
};

constexpr Alias kAliases[] = {
    {"zoom", "us.zoom.xos"}, {"zoomlinux", "us.zoom.xos"},
    {"teams", "com.microsoft.teams2"}, {"msteams", "com.microsoft.teams2"}, {"ms-teams", "com.microsoft.teams2"},
    {"teams-for-linux", "com.microsoft.teams2"},
    {"slack", "com.slack.Slack"}, {"slack-desktop", "com.slack.Slack"},
    {"discord", "com.discordapp.Discord"},
    {"webex", "com.cisco.webex"}, {"ciscocollabhost", "com.cisco.webex"},
    {"chrome", "com.google.Chrome"}, {"google-chrome", "com.google.Chrome"}, {"google-chrome-stable", "com.google.Chrome"},
    {"google-chrome-beta", "com.google.Chrome"},
    {"msedge", "com.microsoft.edgemac"}, {"microsoft-edge", "com.microsoft.edgemac"},
    {"microsoft-edge-stable", "com.microsoft.edgemac"},
    {"firefox", "org.mozilla.firefox"}, {"firefox-bin", "org.mozilla.firefox"},
    {"chromium", "org.chromium.Chromium"}, {"chromium-browser", "org.chromium.Chromium"},
    {"brave", "com.brave.Browser"}, {"brave-browser", "com.brave.Browser"},
    {"vivaldi", "com.vivaldi.Vivaldi"}, {"vivaldi-stable", "com.vivaldi.Vivaldi"},
    {"opera", "com.operasoftware.Opera"}, {"opera-stable", "com.operasoftware.Opera"},
    {"opera-beta", "com.operasoftware.OperaNext"}, {"opera-developer", "com.operasoftware.OperaDeveloper"},
    {"dia", "company.thebrowser.dia"},
    {"zen", "app.zen-browser.zen"}, {"zen-bin", "app.zen-browser.zen"}, {"zen-browser", "app.zen-browser.zen"},
    {"comet", "ai.perplexity.comet"}, {"perplexity", "ai.perplexity.comet"},
    {"helium", "net.imput.helium"}, {"helium-browser", "net.imput.helium"},
    {"hermes", "com.nousresearch.hermes"}, {"browseros", "com.browseros.BrowserOS"},
};

const KnownMeetingApp* row_of(std::string_view id) {
  for (const auto& app : known_meeting_apps())
    if (app.id == id) return &app;
  return nullptr;
}

std::vector<std::string_view> in_meeting_labels(P platform) {
  switch (platform) {
    case P::Zoom: return {"end meeting", "leave meeting", "mute my audio", "unmute my audio"};
    case P::GoogleMeet:
      return {"leave call", "present now", "turn on camera", "turn off camera", "turn on microphone", "turn off microphone"};
    case P::MicrosoftTeams: return {"hang up", "turn camera on", "turn camera off", "mute microphone", "unmute microphone"};
    case P::Slack: return {"leave huddle"};
    case P::Discord: return {"disconnect"};
    case P::Webex:
      return {"mute me", "unmute me", "end meeting", "leave meeting", "leave meeting or end meeting for everyone"};
    case P::Unknown: break;
  }
  return {};
}

bool is_control_candidate(const AxNode& node) {
  return (detect::role_is(node, "AXButton") || detect::role_is(node, "AXMenuItem") ||
          detect::role_is(node, "AXPopUpButton")) &&
         node.enabled != detect::kAxDisabled;
}

}  // namespace

const std::vector<KnownMeetingApp>& known_meeting_apps() {
  static const std::vector<KnownMeetingApp> kApps = [] {
    std::vector<KnownMeetingApp> apps = {
        {"us.zoom.xos", false, "zoom", P::Zoom},
        {"com.microsoft.teams2", false, "teams", P::MicrosoftTeams},
        {"com.microsoft.teams", false, "teams", P::MicrosoftTeams},
        {"com.tinyspeck.slackmacgap", false, "slack", P::Slack},
        {"com.slack.Slack", false, "slack", P::Slack},
        {"com.hnc.Discord", false, "discord", P::Discord},
        {"com.discordapp.Discord", false, "discord", P::Discord},
        {"Cisco-Systems.Spark", false, "webex", P::Webex},
        {"com.cisco.webex", false, "webex", P::Webex},
        {"com.cisco.webexmeetingsapp", false, "webex", P::Webex},
    };
    for (std::string_view browser :
         {"com.google.Chrome", "com.microsoft.edgemac", "org.mozilla.firefox", "com.apple.Safari",
          "at.studio.AsideBrowser", "com.google.Chrome.canary", "com.microsoft.edgemac.Beta",
          "com.microsoft.edgemac.Canary", "com.microsoft.edgemac.Dev", "org.mozilla.firefoxdeveloperedition",
          "org.mozilla.nightly", "com.apple.SafariTechnologyPreview", "com.brave.Browser", "com.brave.Browser.beta",
          "com.brave.Browser.nightly", "org.chromium.Chromium", "com.vivaldi.Vivaldi", "com.operasoftware.Opera",
          "com.operasoftware.OperaDeveloper", "com.operasoftware.OperaGX", "com.operasoftware.OperaNext",
          "company.thebrowser.Browser", "com.browseros.BrowserOS", "ai.perplexity.comet", "company.thebrowser.dia",
          "com.sigmaos.sigmaos.macos", "net.imput.helium", "com.nousresearch.hermes", "app.zen-browser.zen"})
      apps.push_back({browser, true, browser, P::Unknown});
    return apps;
  }();
  return kApps;
}

std::string canonical_app_id(std::string_view input) {
  const auto trimmed = detect::trim_text(input);
  if (row_of(trimmed)) return std::string(trimmed);
  const auto slash = trimmed.find_last_of("/\\");
  auto stem = detect::trim_text(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
  while (stem.ends_with(".exe")) stem.remove_suffix(4);
  while (stem.ends_with(".desktop")) stem.remove_suffix(8);
  const auto lower = detect::ascii_lower(stem);
  for (const auto& alias : kAliases)
    if (alias.stem == lower) return std::string(alias.id);
  return std::string(trimmed);
}

std::optional<std::string> app_family_key(std::string_view id) {
  const auto canonical = canonical_app_id(id);
  const auto* row = row_of(canonical);
  if (!row) return std::nullopt;
  return std::string(row->family);
}

MeetingPlatform native_meeting_platform(std::string_view id) {
  const auto* row = row_of(canonical_app_id(id));
  return row && !row->browser ? row->platform : P::Unknown;
}

bool is_browser_app(std::string_view id) {
  const auto canonical = canonical_app_id(id);
  for (const auto& app : known_meeting_apps())
    if (app.id == canonical || app.id == id) return app.browser;
  return false;
}

std::vector<std::string> select_known_apps_for_bundle_ids(const std::vector<std::string>& candidates,
                                                          const std::vector<std::string>& bundle_ids) {
  std::set<std::string> families;
  for (const auto& id : bundle_ids)
    if (auto key = app_family_key(id)) families.insert(*key);
  std::set<std::string> kept_families;
  std::vector<std::string> out;
  for (const auto& candidate : candidates) {
    auto key = app_family_key(candidate);
    if (key && families.contains(*key) && kept_families.insert(*key).second) out.push_back(candidate);
  }
  return out;
}

std::optional<std::string> google_meet_code_from_title(std::string_view title) {
  const auto lower = detect::ascii_lower(detect::trim_text(title));
  if (lower.size() < 7 || !lower.starts_with("meet - ")) return std::nullopt;
  auto rest = std::string_view(lower).substr(7);
  rest = rest.substr(0, rest.find(" - "));
  const auto words = base::unicode_white_space_tokens(rest);
  if (words.empty()) return std::nullopt;
  const std::string word(words.front());
  if (!detect::is_meet_code_title("meet - " + word)) return std::nullopt;
  return word;
}

bool is_in_meeting_control(MeetingPlatform platform, const AxNode& node) {
  if (!is_control_candidate(node)) return false;
  const auto labels = in_meeting_labels(platform);
  for (auto label : detect::node_label_texts(node))
    if (std::find(labels.begin(), labels.end(), detect::fold_label(label)) != labels.end()) return true;
  return false;
}

bool is_validated_meeting_control(MeetingPlatform platform, const AxNode& node) {
  if (detect::is_leave_call_control(platform, node)) return true;
  return platform == P::MicrosoftTeams && is_control_candidate(node) && detect::is_on_screen(node) &&
         detect::has_folded_label(node, "leave");
}

MeetingPlatform web_meeting_platform(const std::optional<std::string>& title, const std::vector<AxNode>& nodes) {
  if (!title) return P::Unknown;
  auto platforms = detect::meeting_platforms_in_title(*title);
  platforms.erase(std::unique(platforms.begin(), platforms.end()), platforms.end());
  if (platforms.size() != 1) return P::Unknown;
  const auto platform = platforms.front();
  if (detect::is_meet_code_title(detect::ascii_lower(*title))) return platform;
  const bool validated = std::any_of(nodes.begin(), nodes.end(), [&](const AxNode& node) {
    return is_in_meeting_control(platform, node) || is_validated_meeting_control(platform, node);
  });
  return validated ? platform : P::Unknown;
}

}  // namespace detect_plugin
