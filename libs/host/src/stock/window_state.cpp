// Window sizes, positions and maximized states, kept as
// {"<label>": {"width", "height", "x", "y", "maximized"}} in one JSON file. The size and position
// are those of the window when not maximized.
#include "host/stock.hpp"
#include "stock/write_file.hpp"

#include <base/log.hpp>

#include <fstream>
#include <iterator>
#include <map>

namespace host::stock {

namespace {

struct SavedWindow {
  std::optional<Size> size;
  std::optional<Position> position;
  bool maximized = false;
};

struct WindowStates {
  WindowStateOptions options;
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, SavedWindow>> windows = std::make_shared<std::map<std::string, SavedWindow>>();
};

std::map<std::string, SavedWindow> load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto json = nlohmann::json::parse(text, nullptr, false);
  std::map<std::string, SavedWindow> out;
  if (!json.is_object()) return out;
  for (const auto& [label, value] : json.items()) {
    if (!value.is_object()) continue;
    SavedWindow saved;
    if (value.contains("width") && value.contains("height") && value["width"].is_number_unsigned() &&
        value["height"].is_number_unsigned())
      saved.size = Size{value["width"].get<std::uint32_t>(), value["height"].get<std::uint32_t>()};
    if (value.contains("x") && value.contains("y") && value["x"].is_number_integer() && value["y"].is_number_integer())
      saved.position = Position{value["x"].get<std::int32_t>(), value["y"].get<std::int32_t>()};
    saved.maximized = value.value("maximized", nlohmann::json(false)).is_boolean() && value["maximized"].get<bool>();
    out[label] = saved;
  }
  return out;
}

std::expected<void, Error> save(const WindowStates& states, std::uint32_t flags) {
  auto on_disk = load(states.options.file);
  nlohmann::json json = nlohmann::json::object();
  {
    std::lock_guard lock(*states.mutex);
    for (const auto& [label, live] : *states.windows) {
      auto saved = on_disk[label];
      if (flags & state_flags::size) saved.size = live.size;
      if (flags & state_flags::position) saved.position = live.position;
      if (flags & state_flags::maximized) saved.maximized = live.maximized;
      on_disk[label] = saved;
    }
  }
  for (const auto& [label, saved] : on_disk) {
    auto& entry = json[label] = nlohmann::json::object();
    if (saved.size) entry.update({{"width", saved.size->width}, {"height", saved.size->height}});
    if (saved.position) entry.update({{"x", saved.position->x}, {"y", saved.position->y}});
    entry["maximized"] = saved.maximized;
  }
  return write_file(states.options.file, json.dump(2));
}

}  // namespace

Plugin window_state_plugin(WindowStateOptions options) {
  Plugin plugin;
  plugin.name = "window-state";
  plugin.setup = [options = std::move(options)](AppHandle app) -> std::expected<void, Error> {
    WindowStates states{options};
    *states.windows = load(options.file);
    app.manage(std::move(states));
    return {};
  };
  plugin.on_window_event = [](AppHandle app, WindowEvent& event) {
    auto& states = app.state<WindowStates>();
    if (states.options.denylist.contains(event.label)) return;
    const auto* maximized = std::get_if<WindowEvent::Maximized>(&event.kind);
    const auto* resized = std::get_if<WindowEvent::Resized>(&event.kind);
    const auto* moved = std::get_if<WindowEvent::Moved>(&event.kind);
    if (!maximized && !resized && !moved) return;
    std::lock_guard lock(*states.mutex);
    auto& saved = (*states.windows)[event.label];
    if (maximized) saved.maximized = maximized->maximized;
    // A maximized window's size and place are the screen's; keep the ones it returns to.
    if (saved.maximized) return;
    if (resized) saved.size = resized->size;
    if (moved) saved.position = moved->position;
  };
  plugin.on_run_event = [](AppHandle app, RunEvent& event) {
    if (event.kind != RunEvent::Kind::exit) return;
    if (auto states = app.try_state<WindowStates>())
      if (auto written = save(*states, state_flags::all); !written)
        base::log::warn("host", "window_state_not_saved", {{"error", written.error().to_string()}});
  };
  return plugin;
}

std::expected<void, Error> save_window_state(const AppHandle& app, std::uint32_t flags) {
  auto states = app.try_state<WindowStates>();
  if (!states) return std::unexpected(Error("the window-state plugin is not registered"));
  return save(*states, flags);
}

void restore_window_state(const AppHandle& app, std::string_view label, std::uint32_t flags) {
  auto states = app.try_state<WindowStates>();
  auto window = app.window(label);
  if (!states || !window || states->options.denylist.contains(std::string(label))) return;
  SavedWindow saved;
  {
    std::lock_guard lock(*states->mutex);
    auto found = states->windows->find(std::string(label));
    if (found == states->windows->end()) return;
    saved = found->second;
  }
  if (saved.size && (flags & state_flags::size)) (void)window->set_size(*saved.size);
  if (saved.position && (flags & state_flags::position)) (void)window->set_position(*saved.position);
  if (saved.maximized && (flags & state_flags::maximized)) (void)window->set_maximized(true);
}

}  // namespace host::stock
