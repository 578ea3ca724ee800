#include "detect/meeting_ax/recognition.hpp"

#include "detect/meeting_ax/labels.hpp"
#include "detect/meeting_ax/text.hpp"

#include <base/utf8.hpp>

#include <algorithm>
#include <span>

namespace detect {

namespace {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

std::span<const std::string_view> leave_labels(MeetingPlatform platform) {
  static constexpr std::string_view kZoom[] = {"leave", "end meeting", "leave meeting"};
  static constexpr std::string_view kMeet[] = {"leave call"};
  static constexpr std::string_view kTeams[] = {"hang up"};
  static constexpr std::string_view kSlack[] = {"end huddle", "leave huddle"};
  static constexpr std::string_view kWebex[] = {"end meeting", "leave meeting",
                                                "leave meeting or end meeting for everyone"};
  switch (platform) {
    case MeetingPlatform::Zoom: return kZoom;
    case MeetingPlatform::GoogleMeet: return kMeet;
    case MeetingPlatform::MicrosoftTeams: return kTeams;
    case MeetingPlatform::Slack: return kSlack;
    case MeetingPlatform::Webex: return kWebex;
    case MeetingPlatform::Discord:
    case MeetingPlatform::Unknown: break;
  }
  return {};
}

// Role, enabled state and bounds of a control that could leave a call.
bool is_usable_call_control(const AxNode& node) {
  return (role_is(node, "AXButton") || role_is(node, "AXMenuItem") || role_is(node, "AXPopUpButton")) &&
         node.enabled != kAxDisabled && is_on_screen(node);
}

}  // namespace

std::vector<MeetingPlatform> meeting_platforms_in_title(std::string_view title) {
  const auto t = ascii_lower(title);
  std::vector<MeetingPlatform> out;
  auto add = [&](bool holds, MeetingPlatform platform) {
    if (holds) out.push_back(platform);
  };
  add(contains(t, "google meet") || is_meet_code_title(t), MeetingPlatform::GoogleMeet);
  add(contains(t, "microsoft teams") || contains(t, "teams meeting"), MeetingPlatform::MicrosoftTeams);
  add(contains(t, "zoom meeting"), MeetingPlatform::Zoom);
  add(contains(t, "huddle") && contains(t, "slack"), MeetingPlatform::Slack);
  add(contains(t, "discord") && (contains(t, "voice") || contains(t, "call")), MeetingPlatform::Discord);
  add(contains(t, "cisco webex") || (contains(t, "webex") && contains(t, "meeting")), MeetingPlatform::Webex);
  return out;
}

bool is_meet_code_title(std::string_view t) {
  if (!t.starts_with("meet - ")) return false;
  auto rest = t.substr(7);
  rest = rest.substr(0, rest.find(" - "));
  const auto words = base::unicode_white_space_tokens(rest);
  if (words.empty()) return false;
  const auto word = words[0];
  if (!std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }))
    return false;
  const auto first = word.find('-');
  const auto second = first == std::string_view::npos ? first : word.find('-', first + 1);
  if (second == std::string_view::npos || word.find('-', second + 1) != std::string_view::npos) return false;
  return first == 3 && second == 8 && word.size() == 12;
}

bool is_on_screen(const AxNode& node) { return node.bounds && node.bounds->width > 0 && node.bounds->height > 0; }

bool is_leave_call_control(MeetingPlatform platform, const AxNode& node) {
  if (!is_usable_call_control(node)) return false;
  const auto labels = leave_labels(platform);
  for (auto text : node_label_texts(node)) {
    const auto folded = fold_label(text);
    if (std::find(labels.begin(), labels.end(), folded) != labels.end()) return true;
  }
  return false;
}

bool is_call_exit_control(MeetingPlatform platform, const AxNode& node) {
  if (is_leave_call_control(platform, node)) return true;
  return platform == MeetingPlatform::MicrosoftTeams && is_usable_call_control(node) && has_folded_label(node, "leave");
}

std::optional<SlackHuddleName> slack_huddle_name(const std::vector<AxNode>& nodes) {
  const bool shown = std::any_of(nodes.begin(), nodes.end(), [](const AxNode& node) {
    return (role_is(node, "AXMenuItem") || role_is(node, "AXButton")) && node.enabled != kAxDisabled &&
           has_folded_label(node, "leave huddle");
  });
  if (!shown) return std::nullopt;
  for (const auto& node : nodes) {
    for (auto text : node_label_texts(node)) {
      const auto s = trim_text(text);
      const auto at = ascii_lower(s).find("huddle in ");
      if (at == std::string::npos) continue;
      auto name = trim_text(s.substr(at + 10));
      const auto lower = ascii_lower(name);
      for (std::string_view suffix : {" (private channel)", " - slack", " | slack", " \xE2\x80\x94 slack"}) {
        if (std::string_view(lower).ends_with(suffix)) {
          name.remove_suffix(suffix.size());
          break;
        }
      }
      name = trim_text(name);
      return SlackHuddleName{std::string(text), std::string(name)};
    }
  }
  return std::nullopt;
}

}  // namespace detect
