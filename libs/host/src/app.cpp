#include "host/app.hpp"

#include "app_core.hpp"
#include "messages.hpp"
#include "host/desktop.hpp"
#include "host/headless.hpp"

#include <base/log.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace host {

Error window_not_found(std::string_view label) { return Error("window not found: " + std::string(label)); }

bool is_valid_plugin_name(std::string_view name) {
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  if (name == "event") return false;  // "plugin:event|emit" is the host's own (host/page_emit.hpp)
  return std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// AppHandle

const Config& AppHandle::config() const { return core_->context.config; }
const PermissionTables& AppHandle::permissions() const { return core_->context.permissions; }
bool AppHandle::page_connected(std::string_view label) const { return core_->page_connected(label); }
void AppHandle::on_page_closed(PageClosedHandler handler) const { core_->add_page_closed_handler(std::move(handler)); }
boost::asio::any_io_executor AppHandle::executor() const { return core_->executor; }
StateMap& AppHandle::state_map() const { return core_->state; }
const AppDescriptors& AppHandle::descriptors() const { return core_->descriptors; }
const WindowBackend& AppHandle::backend() const { return *core_->backend; }
DesktopServices& AppHandle::desktop_services() const { return core_->backend->services(); }
ListenerId AppHandle::listen(std::string_view event, EventListener listener) const {
  return core_->listen(event, std::move(listener));
}
void AppHandle::unlisten(ListenerId id) const { core_->unlisten(id); }

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  core_->emit({}, true, event, payload);
}

std::expected<void, Error> AppHandle::emit_to(std::string_view label, std::string_view event,
                                              const nlohmann::json& payload) const {
  if (!core_->backend->info(label)) return std::unexpected(window_not_found(label));
  core_->emit(label, false, event, payload);
  return {};
}

void AppHandle::emit_text(std::string_view event, std::string json_text) const {
  core_->emit({}, true, event, messages::Text(std::move(json_text)));
}

void AppHandle::emit_borrowed_text(std::string_view event, std::string_view json_text) const {
  if (base::is_valid_utf8(json_text)) {
    core_->emit({}, true, event, json_text, nullptr);
  } else {
    core_->emit({}, true, event, messages::Text(std::string(json_text)));
  }
}

std::expected<void, Error> AppHandle::emit_text_to(std::string_view label, std::string_view event,
                                                   std::string json_text) const {
  if (!core_->backend->info(label)) return std::unexpected(window_not_found(label));
  core_->emit(label, false, event, messages::Text(std::move(json_text)));
  return {};
}

void AppHandle::exit(int code) const { core_->request_exit(code); }
void AppHandle::restart() const { core_->request_restart(); }

std::expected<void, Error> AppHandle::run_on_main_thread(std::function<void()> job) const {
  return core_->run_on_main_thread(std::move(job));
}

std::expected<void, Error> AppHandle::add_plugin(Plugin plugin) const { return core_->add_plugin(std::move(plugin)); }
void AppHandle::on_menu_event(MenuEventHandler handler) const { core_->add_menu_handler(std::move(handler)); }
void AppHandle::deliver_menu_event(MenuEvent event) const { core_->menu_event(std::move(event)); }

std::expected<Window, Error> AppHandle::create_window(WindowOptions options) const {
  if (options.title.empty()) options.title = core_->context.config.product_name;
  if (auto created = core_->backend->create(options); !created) return std::unexpected(created.error());
  return Window(*this, options.label);
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  if (!core_->backend->info(label)) return std::nullopt;
  return Window(*this, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const { return core_->backend->labels(); }

// Window

std::expected<void, Error> Window::show() const { return app_.core().backend->show(label_); }
std::expected<void, Error> Window::hide() const { return app_.core().backend->hide(label_); }
std::expected<void, Error> Window::focus() const { return app_.core().backend->focus(label_); }
std::expected<void, Error> Window::destroy() const { return app_.core().backend->destroy(label_); }
std::expected<void, Error> Window::set_size(Size size) const { return app_.core().backend->set_size(label_, size); }
std::expected<void, Error> Window::set_position(Position position) const {
  return app_.core().backend->set_position(label_, position);
}
std::expected<void, Error> Window::set_maximized(bool maximized) const {
  return app_.core().backend->set_maximized(label_, maximized);
}
std::expected<void, Error> Window::navigate(std::string url) const {
  return app_.core().backend->navigate(label_, std::move(url));
}
std::expected<WindowInfo, Error> Window::info() const { return app_.core().backend->info(label_); }

namespace {

template <class F>
auto from_info(const Window& window, F&& field) -> std::expected<decltype(field(std::declval<WindowInfo&>())), Error> {
  auto info = window.info();
  if (!info) return std::unexpected(info.error());
  return field(*info);
}

std::int32_t to_pixel(double value) {
  const double rounded = std::round(value);
  if (!(rounded == rounded)) return 0;
  return static_cast<std::int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
}

std::uint32_t to_length(double value) {
  const double rounded = std::round(value);
  if (!(rounded > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(rounded, 4294967295.0));
}

}  // namespace

std::expected<double, Error> Window::scale_factor() const {
  return from_info(*this, [](WindowInfo& i) { return i.scale_factor; });
}
std::expected<Size, Error> Window::inner_size() const {
  return from_info(*this, [](WindowInfo& i) { return i.size; });
}
std::expected<Size, Error> Window::outer_size() const {
  return from_info(*this, [](WindowInfo& i) { return i.outer_size; });
}
std::expected<Position, Error> Window::outer_position() const {
  return from_info(*this, [](WindowInfo& i) { return i.position; });
}
std::expected<bool, Error> Window::is_maximized() const {
  return from_info(*this, [](WindowInfo& i) { return i.maximized; });
}
std::expected<bool, Error> Window::is_fullscreen() const {
  return from_info(*this, [](WindowInfo& i) { return i.attributes.fullscreen; });
}

std::expected<std::optional<Monitor>, Error> Window::current_monitor() const {
  auto info = this->info();
  if (!info) return std::unexpected(info.error());
  auto monitors = app_.monitors();
  if (!monitors) return std::unexpected(monitors.error());
  const auto* found = monitor_for_rect(*monitors, info->position, info->outer_size);
  return found ? std::optional<Monitor>(*found) : std::nullopt;
}

std::expected<void, Error> Window::set_logical_size(LogicalSize size) const {
  auto scale = scale_factor();
  if (!scale) return std::unexpected(scale.error());
  return set_size(Size{to_length(size.width * *scale), to_length(size.height * *scale)});
}

std::expected<void, Error> Window::set_logical_position(LogicalPosition position) const {
  auto scale = scale_factor();
  if (!scale) return std::unexpected(scale.error());
  return set_position(Position{to_pixel(position.x * *scale), to_pixel(position.y * *scale)});
}

std::expected<void, Error> Window::set_min_size(std::optional<LogicalSize> size) const {
  std::optional<Size> whole;
  if (size) whole = Size{to_length(size->width), to_length(size->height)};
  return app_.core().backend->set_min_size(label_, whole);
}

std::expected<void, Error> Window::set_decorations(bool on) const {
  return app_.core().backend->set_flag(label_, WindowFlag::decorations, on);
}
std::expected<void, Error> Window::set_always_on_top(bool on) const {
  return app_.core().backend->set_flag(label_, WindowFlag::always_on_top, on);
}
std::expected<void, Error> Window::set_fullscreen(bool on) const {
  return app_.core().backend->set_flag(label_, WindowFlag::fullscreen, on);
}
std::expected<void, Error> Window::set_focusable(bool on) const {
  return app_.core().backend->set_flag(label_, WindowFlag::focusable, on);
}
std::expected<void, Error> Window::set_content_protected(bool on) const {
  return app_.core().backend->set_flag(label_, WindowFlag::content_protected, on);
}

std::expected<void, Error> Window::begin_move_drag() const { return app_.core().backend->begin_move_drag(label_); }
std::expected<void, Error> Window::set_ignore_cursor_events(bool ignore) const {
  return app_.core().backend->set_ignore_cursor_events(label_, ignore);
}
std::expected<void, Error> Window::eval(std::string script) const {
  return app_.core().backend->eval(label_, std::move(script));
}

// Monitors

std::expected<std::vector<Monitor>, Error> AppHandle::monitors() const { return core_->backend->monitors(); }
std::expected<std::optional<Monitor>, Error> AppHandle::primary_monitor() const {
  return core_->backend->primary_monitor();
}
std::expected<std::optional<Monitor>, Error> AppHandle::monitor_from_point(Position point) const {
  auto all = monitors();
  if (!all) return std::unexpected(all.error());
  const auto* found = monitor_at_point(*all, point);
  return found ? std::optional<Monitor>(*found) : std::nullopt;
}
std::expected<Position, Error> AppHandle::cursor_position() const { return core_->backend->cursor_position(); }

std::expected<void, Error> Window::close() const {
  if (!app_.core().backend->info(label_)) return std::unexpected(window_not_found(label_));
  app_.core().window_event(WindowEvent{label_, WindowEvent::CloseRequested{}});
  return {};
}

// App

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App::~App() {
  if (core_) core_->backend->stop();
}

AppHandle App::handle() const { return core_->handle(); }
int App::run(RunEventHandler on_run_event) { return core_->run(std::move(on_run_event)); }

// Builder

Builder::Builder() : state_(std::make_unique<StateMap>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::executor(boost::asio::any_io_executor executor) {
  executor_ = std::move(executor);
  return *this;
}

Builder& Builder::backend(std::unique_ptr<WindowBackend> backend) {
  backend_ = std::move(backend);
  return *this;
}

Builder& Builder::headless_port_file(std::filesystem::path file) {
  headless_port_file_ = std::move(file);
  return *this;
}

Builder& Builder::asset_scope(std::shared_ptr<AssetScope> scope) {
  asset_scope_ = scope;
  return manage(std::move(scope));
}

Builder& Builder::uploads(std::shared_ptr<Uploads> uploads) {
  uploads_ = uploads;
  return manage(std::move(uploads));
}

Builder& Builder::plugin(Plugin plugin) {
  if (!is_valid_plugin_name(plugin.name)) base::panic("invalid plugin name: " + plugin.name);
  std::erase_if(plugins_, [&](const Plugin& p) { return p.name == plugin.name; });
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandTable commands) {
  app_commands_ = std::move(commands);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppDescriptors Builder::descriptors() const {
  AppDescriptors out;
  auto add = [&](const CommandTable& table, const std::string& plugin) {
    out.apis.push_back(table.descriptor(plugin));
    out.types.merge(table.types());
  };
  if (app_commands_) add(*app_commands_, "");
  for (const auto& plugin : plugins_) add(plugin.commands, plugin.name);
  return out;
}

std::expected<App, Error> Builder::build(Context context) {
  if (!executor_) base::panic("the application needs an executor");
  auto core = std::shared_ptr<AppCore>(new AppCore());
  core->descriptors = descriptors();
  core->executor = *executor_;
  core->backend = backend_ ? std::move(backend_) : default_backend(context.assets, asset_scope_, headless_port_file_, uploads_);
  core->context = std::move(context);
  core->set_plugins(std::move(plugins_));
  core->app_commands = std::move(app_commands_);
  core->window_event_handler = std::move(window_event_handler_);
  core->setup = std::move(setup_);
  core->state.adopt(std::move(*state_));

  for (const auto& plugin : *core->plugins()) {
    if (!plugin.setup) continue;
    if (auto done = plugin.setup(core->handle()); !done) return std::unexpected(done.error());
  }
  if (auto started = core->backend->start(*core); !started) return std::unexpected(started.error());
  return App(std::move(core));
}

std::unique_ptr<WindowBackend> default_backend(std::shared_ptr<const AssetSource> assets,
                                               std::shared_ptr<const AssetScope> asset_scope,
                                               std::filesystem::path headless_port_file,
                                               std::shared_ptr<const Uploads> uploads) {
  auto env = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  const bool headless = env("BREVANTO_HEADLESS") == "1" || (env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty());
  if (!headless) {
    auto options = desktop_options_from_env();
    options.asset_scope = asset_scope;
    auto desktop = make_desktop_backend(assets, options);
    if (desktop) return std::move(*desktop);
    base::log::warn("host", "desktop_backend_unavailable",
                    {{"reason", desktop.error().to_string()}, {"fallback", "headless"}});
  }
  auto options = headless_options_from_env();
  options.asset_scope = std::move(asset_scope);
  options.port_file = std::move(headless_port_file);
  options.uploads = std::move(uploads);
  return make_headless_backend(std::move(assets), std::move(options));
}

}  // namespace host
