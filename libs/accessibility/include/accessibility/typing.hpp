#pragma once
// Synthetic typing into whatever has the X keyboard focus, through XTest: each code point pressed and
// released on a spare keycode (one no key of the keyboard uses) bound to its Unicode keysym; line feed
// and tab go as their Unicode keysyms too, never as the Return or Tab key. A client translates a key
// event with the mapping it holds when it reads the event, so a keycode is bound again only once the
// client has read its last press: the focused window is sent the liveness ping (_NET_WM_PING) after
// each round of keys, and its answer says it has read them. A keycode that holds the keysym already
// is pressed again. Windows that answer no ping get fixed waits instead. Every mapping is restored
// once the last keys were read, before type_text returns. X errors are trapped, never fatal. No X
// display, or a Wayland session: not supported.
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

// The keycodes no key of the keyboard uses (no keysym on any level), which type_text binds.
std::vector<unsigned char> spare_keycodes(_XDisplay* display);

// Whether Control, Alt, Shift or Super is held now (XQueryKeymap).
std::expected<bool, TypingFailure> modifier_held();

}  // namespace accessibility
