// libFuzzer entry: arbitrary bytes through meeting detection's readers of other applications' texts.
// The first byte picks the path: 0 a JSON node list through the chat analysis of every platform and
// surface (with the scope search and marks); 1 a label through every label parser and recogniser;
// 2 a language name; 3 a .desktop file. Besides crashes, leaks and undefined behaviour it checks that
// the analysis keeps its limit of 80 messages, never reports another platform than asked, gives ids
// of its own form, and that a parsed label never has an empty body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <json/read.hpp>

#include "detect/installed_apps.hpp"
#include "detect/languages.hpp"
#include "detect/meeting_ax/analysis.hpp"
#include "detect/meeting_ax/parsing.hpp"
#include "detect/meeting_ax/recognition.hpp"
#include "detect/meeting_ax/scope.hpp"
#include "detect/meeting_ax/tree.hpp"

namespace {

using namespace detect;

constexpr MeetingPlatform kPlatforms[] = {MeetingPlatform::Zoom,    MeetingPlatform::GoogleMeet,
                                          MeetingPlatform::MicrosoftTeams, MeetingPlatform::Slack,
                                          MeetingPlatform::Discord, MeetingPlatform::Webex,
                                          MeetingPlatform::Unknown};

void check_snapshot(std::string_view input) {
  auto snapshot = json::from_text<AxSnapshot>(input);
  if (!snapshot || snapshot->nodes.size() > kMaxSnapshotNodes) return;
  for (const auto& node : snapshot->nodes)
    if (node.path.size() > kMaxSnapshotDepth) return;
  finish_snapshot(snapshot->nodes);
  for (auto platform : kPlatforms) {
    for (bool web : {false, true}) {
      auto nodes = snapshot->nodes;
      if (!web)
        if (auto scope = locate_chat_scope_and_composer(platform, nodes)) mark_chat_scope(platform, scope->scope, nodes);
      const auto messages = extract_chat_messages(platform, web, nodes);
      if (messages.size() > kMaxChatMessages) std::abort();
      for (const auto& message : messages)
        if (message.platform != platform || !message.id.starts_with("ax-chat-")) std::abort();
      (void)native_chat_context_id(platform, nodes);
      (void)slack_huddle_name(nodes);
    }
  }
}

void check_label(std::string_view input) {
  for (auto parser : {parse_single_label_message, parse_zoom_label, parse_teams_label, parse_slack_label,
                      parse_webex_label}) {
    if (auto parts = parser(input); parts && parts->text.empty()) std::abort();
  }
  (void)is_clock_time(input);
  (void)split_trailing_time(input);
  (void)is_plausible_sender(input);
  (void)meeting_platforms_in_title(input);
  (void)extract_links(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: check_snapshot(input); break;
    case 1: check_label(input); break;
    case 2: (void)preferred_language_tags({std::string(input)}); break;
    case 3: (void)read_desktop_entry(input); break;
  }
  return 0;
}
