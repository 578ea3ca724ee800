#pragma once
// Cutting a chat message's label into body, sender, time and direction: the recognisers of clock
// times, chat chrome and sender names, which text of a node is read as a message, and the label
// layouts each platform writes. All pure, one text at a time.
#include "detect/meeting_ax/snapshot.hpp"
#include "detect/meeting_ax/types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace detect {

// No-break spaces become spaces; lines trimmed, empty lines dropped, joined with line feeds.
std::string normalize_message_text(std::string_view text);
// "9:05", "09:05:30", "7:45 PM": hours 0-23 (1-12 with am/pm), minutes and seconds 0-59.
bool is_clock_time(std::string_view text);
// ("Ana", "10:42 AM") from "Ana 10:42 AM": the text before the last word (or the last two for an
// am/pm time) when that is a clock time.
std::optional<std::pair<std::string, std::string>> split_trailing_time(std::string_view text);
bool is_chat_chrome(std::string_view text);
bool is_plausible_sender(std::string_view text);
// Decided only for Zoom and Webex: "me", "you" or "... (you)" is outgoing, any other sender incoming.
std::optional<MeetingChatDirection> direction_from_sender(MeetingPlatform platform,
                                                          const std::optional<std::string>& sender);
std::optional<std::string> node_message_text(const AxNode& node);

std::optional<MessageParts> parse_single_label_message(std::string_view text);
std::optional<MessageParts> parse_zoom_label(std::string_view text);
std::optional<MessageParts> parse_teams_label(std::string_view text);
std::optional<MessageParts> parse_slack_label(std::string_view text);
std::optional<MessageParts> parse_webex_label(std::string_view text);

}  // namespace detect
