// Hiding, destroying, existence, per-window records, and navigation.
#include "internal.hpp"

#include <boost/url/parse.hpp>

namespace windows_plugin {

std::expected<void, WindowsPluginError> app_window_hide(const host::AppHandle& app, const AppWindow& kind) {
  auto window = app.window(app_window_label(kind));
  if (!window && !kind.is_composer()) return {};
  if (window)
    if (auto hidden = framework(window->hide()); !hidden) return hidden;
  visibility_event_emit(app, kind, false);
  return {};
}

std::expected<void, WindowsPluginError> app_window_destroy(const host::AppHandle& app, const AppWindow& kind) {
  const auto label = app_window_label(kind);
  if (auto window = app.window(label)) {
    // A request for the main loop; the records go at once.
    auto posted = app.run_on_main_thread([app, label] {
      if (auto live = app.window(label)) (void)live->destroy();
    });
    if (!posted) return std::unexpected(WindowsPluginError(posted.error()));
  }
  clear_window_state(app, label);
  return {};
}

bool app_window_exists(const host::AppHandle& app, const AppWindow& kind) {
  return app.window(app_window_label(kind)).has_value();
}

void clear_window_state(const host::AppHandle& app, const std::string& label) {
  if (auto waiters = app.try_state<WindowReadyWaiters>()) waiters->forget(label);
  if (auto checks = app.try_state<WebviewHealthChecks>()) checks->forget(label);
  if (auto saved = app.try_state<SavedFrames>()) (void)saved->take(label);
  if (auto pending = app.try_state<PendingFrames>()) (void)pending->take(label);
  if (auto expansions = app.try_state<WindowExpansions>()) (void)expansions->take(label);
}

namespace {

// The URL Standard's percent-encode sets for a path and for a special URL's query.
std::string percent_encode(std::string_view text, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || extra.find(char(c)) != extra.npos) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> rewrite_app_path(std::string_view current, std::string_view path) {
  auto parsed = boost::urls::parse_uri_reference(current);
  if (!parsed) return std::unexpected("the window's address is not a valid URL: " + std::string(current));
  const auto question = path.find('?');
  std::string out = percent_encode(path.substr(0, question), "?`{}");
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  // A second leading "/" or "\" would make the rest a host ("//evil.example/x", "/\evil.example"),
  // and an address the window cannot read back would fail every later navigation.
  const auto not_app_path = [&] { return std::unexpected("not a path of the app: " + std::string(path)); };
  if (out.size() > 1 && (out[1] == '/' || out[1] == '\\')) return not_app_path();
  if (question != std::string_view::npos) out += "?" + percent_encode(path.substr(question + 1), "'");
  if (parsed->has_fragment()) out += "#" + std::string(parsed->encoded_fragment());
  if (!boost::urls::parse_uri_reference(out)) return not_app_path();
  return out;
}

std::expected<void, WindowsPluginError> app_window_navigate(const host::AppHandle& app, const AppWindow& kind,
                                                            std::string path) {
  auto window = app.window(app_window_label(kind));
  if (!window) return {};
  auto info = framework(window->info());
  if (!info) return std::unexpected(info.error());
  auto target = rewrite_app_path(info->url, path);
  if (!target) return std::unexpected(WindowsPluginError(host::Error(target.error())));
  auto navigated = window->navigate(std::move(*target));
  if (!navigated) return std::unexpected(WindowsPluginError(host::Error("runtime error: " + navigated.error().to_string())));
  return {};
}

std::expected<void, WindowsPluginError> app_window_emit_navigate(const host::AppHandle& app, const AppWindow& kind,
                                                                 Navigate event) {
  const auto label = app_window_label(kind);
  if (!app.window(label)) return {};
  return framework(app.emit_to(label, events::navigate, event));
}

std::expected<void, WindowsPluginError> app_window_emit_open_tab(const host::AppHandle& app, const AppWindow& kind,
                                                                 const OpenTab& event) {
  return framework(app.emit_to(app_window_label(kind), events::open_tab, event));
}

}  // namespace windows_plugin
