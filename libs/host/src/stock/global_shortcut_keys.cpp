// Key names and keysyms. A key is grabbed on the keycode that gives its keysym in the current keyboard
// map, so letters and punctuation follow the layout rather than the physical position.
#include "stock/global_shortcut_keys.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

namespace host::stock::detail {

namespace {

struct KeyEntry {
  Key key;
  std::string_view name;
  unsigned long keysym;
};

// In the order of `Key`.
constexpr KeyEntry kKeys[] = {
    {Key::KeyA, "KeyA", XK_a}, {Key::KeyB, "KeyB", XK_b}, {Key::KeyC, "KeyC", XK_c}, {Key::KeyD, "KeyD", XK_d},
    {Key::KeyE, "KeyE", XK_e}, {Key::KeyF, "KeyF", XK_f}, {Key::KeyG, "KeyG", XK_g}, {Key::KeyH, "KeyH", XK_h},
    {Key::KeyI, "KeyI", XK_i}, {Key::KeyJ, "KeyJ", XK_j}, {Key::KeyK, "KeyK", XK_k}, {Key::KeyL, "KeyL", XK_l},
    {Key::KeyM, "KeyM", XK_m}, {Key::KeyN, "KeyN", XK_n}, {Key::KeyO, "KeyO", XK_o}, {Key::KeyP, "KeyP", XK_p},
    {Key::KeyQ, "KeyQ", XK_q}, {Key::KeyR, "KeyR", XK_r}, {Key::KeyS, "KeyS", XK_s}, {Key::KeyT, "KeyT", XK_t},
    {Key::KeyU, "KeyU", XK_u}, {Key::KeyV, "KeyV", XK_v}, {Key::KeyW, "KeyW", XK_w}, {Key::KeyX, "KeyX", XK_x},
    {Key::KeyY, "KeyY", XK_y}, {Key::KeyZ, "KeyZ", XK_z},
    {Key::Digit0, "Digit0", XK_0}, {Key::Digit1, "Digit1", XK_1}, {Key::Digit2, "Digit2", XK_2},
    {Key::Digit3, "Digit3", XK_3}, {Key::Digit4, "Digit4", XK_4}, {Key::Digit5, "Digit5", XK_5},
    {Key::Digit6, "Digit6", XK_6}, {Key::Digit7, "Digit7", XK_7}, {Key::Digit8, "Digit8", XK_8},
    {Key::Digit9, "Digit9", XK_9},
    {Key::Backquote, "Backquote", XK_grave}, {Key::Backslash, "Backslash", XK_backslash},
    {Key::BracketLeft, "BracketLeft", XK_bracketleft}, {Key::BracketRight, "BracketRight", XK_bracketright},
    {Key::Comma, "Comma", XK_comma}, {Key::Equal, "Equal", XK_equal}, {Key::Minus, "Minus", XK_minus},
    {Key::Period, "Period", XK_period}, {Key::Quote, "Quote", XK_apostrophe},
    {Key::Semicolon, "Semicolon", XK_semicolon}, {Key::Slash, "Slash", XK_slash},
    {Key::Backspace, "Backspace", XK_BackSpace}, {Key::Enter, "Enter", XK_Return}, {Key::Space, "Space", XK_space},
    {Key::Tab, "Tab", XK_Tab},
    {Key::Delete, "Delete", XK_Delete}, {Key::End, "End", XK_End}, {Key::Home, "Home", XK_Home},
    {Key::Insert, "Insert", XK_Insert}, {Key::PageDown, "PageDown", XK_Page_Down}, {Key::PageUp, "PageUp", XK_Page_Up},
    {Key::ArrowDown, "ArrowDown", XK_Down}, {Key::ArrowLeft, "ArrowLeft", XK_Left},
    {Key::ArrowRight, "ArrowRight", XK_Right}, {Key::ArrowUp, "ArrowUp", XK_Up},
    {Key::Numpad0, "Numpad0", XK_KP_0}, {Key::Numpad1, "Numpad1", XK_KP_1}, {Key::Numpad2, "Numpad2", XK_KP_2},
    {Key::Numpad3, "Numpad3", XK_KP_3}, {Key::Numpad4, "Numpad4", XK_KP_4}, {Key::Numpad5, "Numpad5", XK_KP_5},
    {Key::Numpad6, "Numpad6", XK_KP_6}, {Key::Numpad7, "Numpad7", XK_KP_7}, {Key::Numpad8, "Numpad8", XK_KP_8},
    {Key::Numpad9, "Numpad9", XK_KP_9},
    {Key::NumpadAdd, "NumpadAdd", XK_KP_Add}, {Key::NumpadDecimal, "NumpadDecimal", XK_KP_Decimal},
    {Key::NumpadDivide, "NumpadDivide", XK_KP_Divide}, {Key::NumpadEnter, "NumpadEnter", XK_KP_Enter},
    {Key::NumpadEqual, "NumpadEqual", XK_KP_Equal}, {Key::NumpadMultiply, "NumpadMultiply", XK_KP_Multiply},
    {Key::NumpadSubtract, "NumpadSubtract", XK_KP_Subtract},
    {Key::Escape, "Escape", XK_Escape},
    {Key::F1, "F1", XK_F1}, {Key::F2, "F2", XK_F2}, {Key::F3, "F3", XK_F3}, {Key::F4, "F4", XK_F4},
    {Key::F5, "F5", XK_F5}, {Key::F6, "F6", XK_F6}, {Key::F7, "F7", XK_F7}, {Key::F8, "F8", XK_F8},
    {Key::F9, "F9", XK_F9}, {Key::F10, "F10", XK_F10}, {Key::F11, "F11", XK_F11}, {Key::F12, "F12", XK_F12},
    {Key::F13, "F13", XK_F13}, {Key::F14, "F14", XK_F14}, {Key::F15, "F15", XK_F15}, {Key::F16, "F16", XK_F16},
    {Key::F17, "F17", XK_F17}, {Key::F18, "F18", XK_F18}, {Key::F19, "F19", XK_F19}, {Key::F20, "F20", XK_F20},
    {Key::F21, "F21", XK_F21}, {Key::F22, "F22", XK_F22}, {Key::F23, "F23", XK_F23}, {Key::F24, "F24", XK_F24},
    {Key::PrintScreen, "PrintScreen", XK_Print}, {Key::ScrollLock, "ScrollLock", XK_Scroll_Lock},
    {Key::Pause, "Pause", XK_Pause},
    {Key::AudioVolumeDown, "AudioVolumeDown", XF86XK_AudioLowerVolume},
    {Key::AudioVolumeMute, "AudioVolumeMute", XF86XK_AudioMute},
    {Key::AudioVolumeUp, "AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {Key::MediaPlayPause, "MediaPlayPause", XF86XK_AudioPlay}, {Key::MediaStop, "MediaStop", XF86XK_AudioStop},
    {Key::MediaTrackNext, "MediaTrackNext", XF86XK_AudioNext},
    {Key::MediaTrackPrevious, "MediaTrackPrevious", XF86XK_AudioPrev},
};

constexpr bool in_key_order() {
  for (std::size_t i = 0; i < std::size(kKeys); ++i)
    if (static_cast<std::size_t>(kKeys[i].key) != i) return false;
  return std::size(kKeys) == static_cast<std::size_t>(Key::MediaTrackPrevious) + 1;
}
static_assert(in_key_order(), "every Key has one entry, in the order of the enumeration");

// Short forms besides single letters and digits, upper case.
struct Alias {
  std::string_view name;
  Key key;
};
constexpr Alias kAliases[] = {
    {"ESC", Key::Escape},         {"UP", Key::ArrowUp},         {"DOWN", Key::ArrowDown},
    {"LEFT", Key::ArrowLeft},     {"RIGHT", Key::ArrowRight},   {"RETURN", Key::Enter},
    {"`", Key::Backquote},        {"\\", Key::Backslash},       {"[", Key::BracketLeft},
    {"]", Key::BracketRight},     {",", Key::Comma},            {"=", Key::Equal},
    {"-", Key::Minus},            {".", Key::Period},           {"'", Key::Quote},
    {";", Key::Semicolon},        {"/", Key::Slash},
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

}  // namespace

std::string_view key_name(Key key) { return kKeys[static_cast<std::size_t>(key)].name; }
unsigned long key_keysym(Key key) { return kKeys[static_cast<std::size_t>(key)].keysym; }

std::optional<Key> find_key(std::string_view token) {
  if (token.size() == 1) {
    const auto c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(token[0])));
    if (c >= 'A' && c <= 'Z') return static_cast<Key>(static_cast<int>(Key::KeyA) + (c - 'A'));
    if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Digit0) + (c - '0'));
  }
  for (const auto& entry : kKeys)
    if (equal_ignoring_case(entry.name, token)) return entry.key;
  for (const auto& alias : kAliases)
    if (equal_ignoring_case(alias.name, token)) return alias.key;
  return std::nullopt;
}

}  // namespace host::stock::detail
