#pragma once
// The chat messages of one validated meeting window: which nodes are read per platform and surface,
// the layouts they are read with, de-duplication, stable message ids, and the last 80 kept.
#include "detect/meeting_ax/snapshot.hpp"
#include "detect/meeting_ax/types.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace detect {

inline constexpr std::size_t kMaxChatMessages = 80;

// platform_name | sender | timestamp | text, absent parts empty.
std::string message_key(MeetingPlatform platform, const MessageParts& parts);

// `nodes` of one complete snapshot; for native Zoom and Slack windows with their scope marks set.
// Never fails: a window without readable chat gives an empty list.
std::vector<MeetingCapturedChatMessage> extract_chat_messages(MeetingPlatform platform, bool web,
                                                              const std::vector<AxNode>& nodes);

}  // namespace detect
