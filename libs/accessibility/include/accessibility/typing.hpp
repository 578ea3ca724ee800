#pragma once
// Synthetic typing into whatever has the X keyboard focus, through XTest: each code point on a spare
// keycode (one no key of the keyboard uses) bound to its Unicode keysym just before its press and
// release; line feed and tab go as their Unicode keysyms too, never as the Return or Tab key. The
// spare keycodes are used in turn, so a client still reading the mapping of one key sees it unchanged,
// and every mapping is restored at the end. X errors are trapped, never fatal. No X display, or a
// Wayland session: not supported.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace accessibility {

enum class TypingFailure { not_supported, incomplete };

// Whether a Wayland session is running or no X display answers.
bool x_typing_unavailable();

// Types the code points of `text` (UTF-8, assumed valid). Incomplete: the X server refused a request
// part way (what came before it was typed).
std::expected<void, TypingFailure> type_text(std::u32string_view text);

// The keycodes no key of the keyboard uses (no keysym on any level), which type_text binds in turn.
std::vector<unsigned char> spare_keycodes(_XDisplay* display);

// Whether Control, Alt, Shift or Super is held now (XQueryKeymap).
std::expected<bool, TypingFailure> modifier_held();

}  // namespace accessibility
