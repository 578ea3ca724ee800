#pragma once
// The errors of the on-device live sessions (Apple Speech and the sorvel engine): six variants, each
// carrying one text. The display form is the engine's prefix and the text; the debug form names the
// variant and quotes the text. (No on-device bridge runs on Linux; the types keep their texts.)
#include <string>
#include <string_view>

namespace tessarin_client {

enum class LiveBridgeStep { StartJoin, Start, AppendJoin, Append, FinalizeJoin, Finalize };

enum class LiveBridgeEngine { apple_speech, sorvel };

struct LiveBridgeError {
  LiveBridgeEngine engine = LiveBridgeEngine::apple_speech;
  LiveBridgeStep step = LiveBridgeStep::Start;
  std::string text;

  std::string to_string() const;     // "apple_speech_live_start_failed: " + text
  std::string debug_string() const;  // Start("text")
};

// A text as a quoted literal: quote, backslash and control codes escaped.
std::string quoted_literal(std::string_view text);

// The runtime's description of a background task that did not complete.
std::string task_cancelled_text(std::uint64_t id);
std::string task_panicked_text(std::uint64_t id, const std::string* message);

}  // namespace tessarin_client
