#pragma once
// The kinds of ordinary application window: the main window, the composer and one note window per
// note. Each kind has one window label, one route of the front end and a fallback title; on the wire
// it is {"type":"main"}, {"type":"composer"} or {"type":"note","value":"<note id>"}.
#include <host/types.hpp>
#include <json/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace windows_plugin {

struct MainWindow {
  bool operator==(const MainWindow&) const = default;
};
struct ComposerWindow {
  bool operator==(const ComposerWindow&) const = default;
};

// The note alternative holds the note id: opaque text, never interpreted or used as a path.
struct AppWindow : std::variant<MainWindow, ComposerWindow, std::string> {
  using variant::variant;
  static AppWindow main() { return AppWindow(MainWindow{}); }
  static AppWindow composer() { return AppWindow(ComposerWindow{}); }
  static AppWindow note(std::string id) { return AppWindow(std::move(id)); }

  bool is_main() const { return index() == 0; }
  bool is_composer() const { return index() == 1; }
  bool is_note() const { return index() == 2; }
  const std::string& note_id() const { return std::get<2>(*this); }
};

constexpr auto json_schema(json::tag<AppWindow>) {
  return json::adjacently_tagged<AppWindow>("AppWindow", "type", "value", json::unit<MainWindow>("main"),
                                            json::unit<ComposerWindow>("composer"),
                                            json::alternative<std::string>("note"));
}

// "main", "composer", or "note-" followed by the note id unchanged.
std::string app_window_label(const AppWindow& window);
// "/app", "/app/composer", or "/app/note/" followed by the form-urlencoded note id.
std::string app_window_route(const AppWindow& window);
// "Brevanto", "Composer", "Note": used when the configuration names no product.
std::string app_window_title(const AppWindow& window);

struct VariantNotFound {
  std::string to_string() const { return "VariantNotFound"; }
};
// Reads a label back: exactly "main", exactly "composer", or "note-" with a non-empty id.
std::expected<AppWindow, VariantNotFound> app_window_from_label(std::string_view label);

// The application/x-www-form-urlencoded byte serializer.
std::string form_urlencode(std::string_view text);

}  // namespace windows_plugin

template <>
struct host::Describe<windows_plugin::AppWindow> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    auto kind = types.add({"AppWindowType", host::StringEnum{{"main", "composer", "note"}}, ""});
    return types.add({"AppWindow",
                      host::Record{{{"type", kind, false},
                                    {"value", host::TypeDesc::of(host::TypeDesc::Kind::string), true}}},
                      "main and composer carry no value; a note carries its note id"});
  }
};
