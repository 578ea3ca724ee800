#pragma once
// Typing the dictation into the field that had the keyboard focus when it began. capture_focus_target
// checks the focused accessible (editable, enabled, not a password field, an entry, text area, combo
// box or document) and gives its identity, JSON [bus name, object path]; insert_into_target waits up
// to 2 s for the shortcut's modifiers to be let go, checks the field focused now the same way, types
// only when it is the captured one, and types only what is safe to type: C0 controls other than tab
// and line feed, and DEL, are dropped, CR LF becomes LF. Every refusal is a sentence for the user.
// Both block (AT-SPI and X round trips): callers run them on the blocking pool.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <accessibility/client.hpp>
#include <accessibility/typing.hpp>

namespace dictation {

inline constexpr std::string_view kNotSupported = "not supported on this platform";
inline constexpr std::string_view kFocusEditableField = "Focus an editable text field before dictating.";
inline constexpr std::string_view kPasswordField = "Dictation is unavailable in password fields.";
inline constexpr std::string_view kNoIdentity = "This text field does not expose an accessibility identity.";
inline constexpr std::string_view kReleaseShortcut =
    "Release the shortcut keys before inserting text. Copy your last dictation from Settings > Dictation.";
inline constexpr std::string_view kFieldChanged =
    "The focused text field changed. Copy your last dictation from Settings > Dictation.";
inline constexpr std::string_view kShortInsert =
    "The system could not insert the entire dictation. Check the field before copying your last dictation.";
inline constexpr std::string_view kTextHasNul = "Dictation text contains an unsupported NUL character";
inline constexpr std::string_view kTextEmptyOrLong = "Dictation text is empty or too long";
inline constexpr std::size_t kMaxDictationTextBytes = 100000;

inline constexpr std::chrono::milliseconds kReleaseWait{2000};
inline constexpr std::chrono::milliseconds kReleasePoll{10};

// What insertion needs of the desktop; `system()` is AT-SPI, XTest and the steady clock.
struct InsertionPlatform {
  std::function<std::expected<std::optional<accessibility::FocusedElement>, std::string>()> focused_element;
  std::function<std::expected<bool, accessibility::TypingFailure>()> modifier_held;
  std::function<std::expected<void, accessibility::TypingFailure>(std::u32string_view)> type_text;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  static InsertionPlatform system();
};

// The NUL and length checks of insert_text's argument, in that order.
std::expected<void, std::string> check_dictation_text(std::string_view text);
// The code points to type (invalid UTF-8 sequences become U+FFFD).
std::u32string typeable_text(std::string_view text);
// JSON [bus name, object path] of an accessibility identity "<bus name>:<object path>"; none without one.
std::optional<std::string> target_identity(std::string_view accessibility_identity);

std::expected<std::string, std::string> capture_focus_target(const InsertionPlatform& platform);
std::expected<void, std::string> insert_into_target(const InsertionPlatform& platform, std::string_view target,
                                                    std::string_view text);

}  // namespace dictation
