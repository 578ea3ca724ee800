#include "dictation-plugin/insertion.hpp"

#include <algorithm>
#include <thread>

#include <base/utf8.hpp>
#include <nlohmann/json.hpp>

namespace dictation {
namespace {

using accessibility::FocusedElement;
using accessibility::TypingFailure;

bool accepted_role(const std::optional<std::string>& role) {
  return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox" || role == "AXWebArea";
}

// The focused field when it takes dictation, with its identity; else the sentence for the user.
std::expected<std::string, std::string> focused_field_identity(const InsertionPlatform& platform) {
  if (auto unavailable = platform.modifier_held(); !unavailable && unavailable.error() == TypingFailure::not_supported) {
    return std::unexpected(std::string(kNotSupported));
  }
  auto focused = platform.focused_element();
  if (!focused) return std::unexpected(focused.error());
  if (!*focused) return std::unexpected(std::string(kFocusEditableField));
  const FocusedElement& element = **focused;
  if (element.password) return std::unexpected(std::string(kPasswordField));
  if (!accepted_role(element.role) || !element.enabled || !element.editable) {
    return std::unexpected(std::string(kFocusEditableField));
  }
  auto identity = target_identity(element.identity);
  if (!identity) return std::unexpected(std::string(kNoIdentity));
  return *identity;
}

}  // namespace

InsertionPlatform InsertionPlatform::system() {
  return InsertionPlatform{
      [] { return accessibility::Client::shared().focused_element(); },
      [] { return accessibility::modifier_held(); },
      [](std::u32string_view text) { return accessibility::type_text(text); },
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

std::expected<void, std::string> check_dictation_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string(kTextHasNul));
  if (text.empty() || text.size() > kMaxDictationTextBytes) return std::unexpected(std::string(kTextEmptyOrLong));
  return {};
}

std::u32string typeable_text(std::string_view text) {
  std::u32string decoded;
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = base::decode_utf8(text.substr(i));
    decoded.push_back(sequence.valid ? sequence.code_point : U'\uFFFD');
    i += std::max<std::size_t>(sequence.length, 1);
  }
  std::u32string out;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char32_t code = decoded[i];
    if (code == U'\r' && i + 1 < decoded.size() && decoded[i + 1] == U'\n') continue;
    if ((code < 0x20 && code != U'\t' && code != U'\n') || code == 0x7F) continue;
    out.push_back(code);
  }
  return out;
}

std::optional<std::string> target_identity(std::string_view accessibility_identity) {
  // Bus names may hold colons (":1.42"); object paths never do.
  const auto split = accessibility_identity.rfind(':');
  if (split == std::string_view::npos) return std::nullopt;
  const auto bus = accessibility_identity.substr(0, split);
  const auto path = accessibility_identity.substr(split + 1);
  if (bus.empty() || path.empty()) return std::nullopt;
  return nlohmann::json::array({std::string(bus), std::string(path)}).dump();
}

std::expected<std::string, std::string> capture_focus_target(const InsertionPlatform& platform) {
  return focused_field_identity(platform);
}

std::expected<void, std::string> insert_into_target(const InsertionPlatform& platform, std::string_view target,
                                                    std::string_view text) {
  const auto deadline = platform.now() + kReleaseWait;
  for (;;) {
    auto held = platform.modifier_held();
    if (!held) return std::unexpected(std::string(kNotSupported));
    if (!*held) break;
    if (platform.now() >= deadline) return std::unexpected(std::string(kReleaseShortcut));
    platform.sleep(kReleasePoll);
  }
  // The shortcut's key grab took the focus from the field while the keys were held; the field's own
  // process sees it back a moment after they are up: asked again until the same deadline.
  for (;;) {
    auto identity = focused_field_identity(platform);
    if (identity && *identity == target) break;
    if (platform.now() >= deadline) {
      if (!identity) return std::unexpected(identity.error());
      return std::unexpected(std::string(kFieldChanged));
    }
    platform.sleep(kReleasePoll);
  }
  auto typed = platform.type_text(typeable_text(text));
  if (!typed) {
    return std::unexpected(std::string(typed.error() == TypingFailure::not_supported ? kNotSupported : kShortInsert));
  }
  return {};
}

}  // namespace dictation
