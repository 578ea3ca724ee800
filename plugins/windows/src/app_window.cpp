#include "windows-plugin/app_window.hpp"
#include "windows-plugin/error.hpp"

namespace windows_plugin {

namespace {
constexpr std::string_view kNotePrefix = "note-";
}

std::string app_window_label(const AppWindow& window) {
  if (window.is_main()) return "main";
  if (window.is_composer()) return "composer";
  return std::string(kNotePrefix) + window.note_id();
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string app_window_route(const AppWindow& window) {
  if (window.is_main()) return "/app";
  if (window.is_composer()) return "/app/composer";
  return "/app/note/" + form_urlencode(window.note_id());
}

std::string app_window_title(const AppWindow& window) {
  if (window.is_main()) return "Brevanto";
  if (window.is_composer()) return "Composer";
  return "Note";
}

std::expected<AppWindow, VariantNotFound> app_window_from_label(std::string_view label) {
  if (label == "main") return AppWindow::main();
  if (label == "composer") return AppWindow::composer();
  if (label.size() > kNotePrefix.size() && label.starts_with(kNotePrefix))
    return AppWindow::note(std::string(label.substr(kNotePrefix.size())));
  return std::unexpected(VariantNotFound{});
}

std::string WindowsPluginError::to_string() const {
  struct Text {
    std::string operator()(const Framework& e) const { return e.error.to_string(); }
    std::string operator()(const MainThreadRecv&) const { return "failed to receive result from the main thread"; }
    std::string operator()(const MonitorNotFound&) const { return "monitor not found"; }
    std::string operator()(const Panel& e) const { return "panel error: " + e.text; }
    std::string operator()(const WindowNotFound& e) const { return "window not found: " + e.label; }
  };
  return std::visit(Text{}, kind);
}

}  // namespace windows_plugin
