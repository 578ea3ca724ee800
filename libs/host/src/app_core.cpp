#include "app_core.hpp"

#include "bridge_message.hpp"
#include "messages.hpp"
#include "page_emit.hpp"
#include "host/page_emit.hpp"

#include <base/log.hpp>
#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <optional>

namespace host {

namespace {

const Plugin* find_plugin(const std::vector<Plugin>& plugins, std::string_view name) {
  auto found = std::ranges::find(plugins, name, &Plugin::name);
  return found == plugins.end() ? nullptr : &*found;
}

}  // namespace

void AppCore::page_opened(const std::shared_ptr<Page>& page, std::string url) {
  {
    std::lock_guard lock(pages_mutex_);
    std::erase_if(pages_, [](const auto& p) { return p.expired(); });
    pages_.push_back(page);
  }
  // Run here, before the backend reads the page's first message: a plugin that resets a label's
  // state on load never sees a call of the new page before the load.
  const PageLoad load{page->label(), std::move(url)};
  for (const auto& plugin : *plugins())
    if (plugin.on_page_load) plugin.on_page_load(handle(), load);
}

void AppCore::page_closed(const Page& page) {
  {
    std::lock_guard lock(pages_mutex_);
    std::erase_if(pages_, [&](const auto& p) {
      auto live = p.lock();
      return !live || live.get() == &page;
    });
  }
  std::vector<std::shared_ptr<PageClosedHandler>> handlers;
  {
    std::lock_guard lock(page_closed_mutex_);
    handlers = page_closed_handlers_;
  }
  if (handlers.empty()) return;
  auto self = weak_from_this().lock();  // none while the application is being destroyed
  if (!self) return;
  for (const auto& handler : handlers) (*handler)(AppHandle(self), page.label());
}

void AppCore::add_page_closed_handler(PageClosedHandler handler) {
  std::lock_guard lock(page_closed_mutex_);
  page_closed_handlers_.push_back(std::make_shared<PageClosedHandler>(std::move(handler)));
}

// A message that cannot be answered (not a JSON object, no usable id) is dropped with a log line;
// every other malformed message is answered with a rejection.
void AppCore::page_message(const std::shared_ptr<Page>& page, std::string_view text) {
  auto message = read_bridge_message(text);
  if (!message || !message->id) {
    base::log::warn("host", "bridge_message_dropped",
                    {{"window", page->label()}, {"reason", !message ? "not a JSON object" : message->error.empty() ? "no usable call id" : message->error}});
    return;
  }
  if (!message->error.empty()) return Responder(page, *message->id, "").reject(std::move(message->error));
  route(page, *message->id, std::move(message->cmd), CallArgs(std::move(message->args)));
}

void AppCore::route(const std::shared_ptr<Page>& page, std::uint64_t id, std::string addressed, CallArgs args) {
  static constexpr std::string_view kPluginPrefix = "plugin:";
  std::string plugin_name;
  std::string command = addressed;
  if (std::string_view(addressed).starts_with(kPluginPrefix)) {
    auto bar = addressed.find('|');
    plugin_name = addressed.substr(kPluginPrefix.size(), bar == std::string::npos ? bar : bar - kPluginPrefix.size());
    command = bar == std::string::npos ? std::string() : addressed.substr(bar + 1);
  }

  Responder responder(page, id, addressed);
  // Gated by the event grants rather than by a command grant.
  if (addressed == kPageEmitCommand)
    return page_emit(Call{addressed, std::move(command), std::move(args), handle(), page, responder}, context.permissions);
  if (!is_allowed(context.permissions, page->label(), plugin_name, command)) {
    responder.reject("Command " + addressed + " not allowed by ACL");
    return;
  }
  if (auto refusal = own_argument_refusal(context.permissions, page->label(), addressed, args)) {
    responder.reject(std::move(*refusal));
    return;
  }

  const CommandTable* table = nullptr;
  const auto registered = plugins();
  if (plugin_name.empty()) {
    if (app_commands) table = &*app_commands;
  } else if (const auto* plugin = find_plugin(*registered, plugin_name)) {
    table = &plugin->commands;
  }
  Call call{addressed, std::move(command), std::move(args), handle(), page, responder};
  if (!table || !table->dispatch(std::move(call))) responder.reject("command " + addressed + " not found");
}

void AppCore::emit(std::string_view label, bool to_all, std::string_view event, std::string_view payload,
                   const std::string* payload_text) {
  auto text = messages::event(event, payload);
  // Held in place for the usual few pages and listeners: an event allocates only its message.
  boost::container::small_vector<std::shared_ptr<Page>, 4> targets;
  {
    std::lock_guard lock(pages_mutex_);
    for (const auto& weak : pages_)
      if (auto page = weak.lock(); page && (to_all || page->label() == label)) targets.push_back(std::move(page));
  }
  // The last page takes the message itself, the others a copy.
  for (std::size_t i = 0; i < targets.size(); ++i) targets[i]->send(i + 1 == targets.size() ? std::move(text) : text);

  boost::container::small_vector<std::shared_ptr<EventListener>, 4> listening;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& entry : listeners_)
      if (entry.event == event) listening.push_back(entry.listener);
  }
  if (listening.empty()) return;
  std::optional<std::string> made;
  const std::string& given = payload_text ? *payload_text : made.emplace(payload);
  for (const auto& listener : listening) (*listener)(given);
}

ListenerId AppCore::listen(std::string_view event, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  const auto id = next_listener_++;
  listeners_.push_back({id, std::string(event), std::make_shared<EventListener>(std::move(listener))});
  return id;
}

void AppCore::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [&](const Listener& entry) { return entry.id == id; });
}

bool AppCore::page_connected(std::string_view label) const {
  std::lock_guard lock(pages_mutex_);
  return std::ranges::any_of(pages_, [&](const auto& weak) {
    auto page = weak.lock();
    return page && page->label() == label;
  });
}

void AppCore::window_event(WindowEvent event) {
  backend->post([self = shared_from_this(), event = std::move(event)]() mutable { self->handle_window_event(event); });
}

void AppCore::handle_window_event(WindowEvent& event) {
  for (const auto& plugin : *plugins())
    if (plugin.on_window_event) plugin.on_window_event(handle(), event);
  if (window_event_handler) window_event_handler(handle(), event);

  if (std::holds_alternative<WindowEvent::CloseRequested>(event.kind) && !event.close_prevented()) {
    (void)backend->destroy(event.label);
  } else if (std::holds_alternative<WindowEvent::Destroyed>(event.kind) && backend->labels().empty()) {
    handle_exit_request(std::nullopt);
  }
}

void AppCore::request_exit(std::optional<int> code) {
  backend->post([self = shared_from_this(), code] { self->handle_exit_request(code); });
}

void AppCore::request_restart() {
  backend->post([self = shared_from_this()] { self->finish(0, true); });
}

void AppCore::handle_exit_request(std::optional<int> code) {
  if (exiting_) return;
  RunEvent event{RunEvent::Kind::exit_requested, code};
  dispatch_run_event(event);
  if (!event.exit_prevented()) finish(code.value_or(0), false);
}

void AppCore::finish(int code, bool restart) {
  if (exiting_.exchange(true)) return;
  exit_code_ = code;
  restart_ = restart;
  RunEvent event{RunEvent::Kind::exit, code};
  dispatch_run_event(event);
  backend->quit_loop();
}

void AppCore::dispatch_run_event(RunEvent& event) {
  for (const auto& plugin : *plugins())
    if (plugin.on_run_event) plugin.on_run_event(handle(), event);
  if (run_event_handler_) run_event_handler_(handle(), event);
}

std::shared_ptr<const std::vector<Plugin>> AppCore::plugins() const {
  std::lock_guard lock(plugins_mutex_);
  return plugins_;
}

void AppCore::set_plugins(std::vector<Plugin> plugins) {
  auto list = std::make_shared<const std::vector<Plugin>>(std::move(plugins));
  std::lock_guard lock(plugins_mutex_);
  plugins_ = std::move(list);
}

std::expected<void, Error> AppCore::add_plugin(Plugin plugin) {
  if (!is_valid_plugin_name(plugin.name)) return std::unexpected(Error("invalid plugin name: " + plugin.name));
  std::lock_guard adding(adding_plugin_);
  if (find_plugin(*plugins(), plugin.name)) return std::unexpected(Error("plugin already registered: " + plugin.name));
  if (plugin.setup)
    if (auto done = plugin.setup(handle()); !done) return std::unexpected(done.error());
  auto list = std::make_shared<std::vector<Plugin>>(*plugins());
  list->push_back(std::move(plugin));
  set_plugins(std::move(*list));
  return {};
}

void AppCore::add_menu_handler(MenuEventHandler handler) {
  std::lock_guard lock(menu_mutex_);
  menu_handlers_.push_back(std::move(handler));
}

void AppCore::menu_event(MenuEvent event) {
  backend->post([self = shared_from_this(), event = std::move(event)] {
    std::vector<MenuEventHandler> handlers;
    {
      std::lock_guard lock(self->menu_mutex_);
      handlers = self->menu_handlers_;
    }
    for (const auto& handler : handlers) handler(self->handle(), event);
  });
}

std::expected<void, Error> AppCore::run_on_main_thread(std::function<void()> job) {
  if (backend->on_main_thread()) {
    job();
    return {};
  }
  if (!backend->post(std::move(job))) return std::unexpected(Error("event loop has ended"));
  return {};
}

int AppCore::run(RunEventHandler on_run_event) {
  run_event_handler_ = std::move(on_run_event);
  if (setup) {
    backend->post([self = shared_from_this()] {
      if (auto done = self->setup(self->handle()); !done)
        base::panic("Failed to setup app: " + done.error().to_string());
    });
  }
  struct StopBackend {
    WindowBackend& backend;
    ~StopBackend() { backend.stop(); }
  } stop{*backend};
  backend->run_loop();
  if (restart_) {
    backend->stop();
    restart_process();
  }
  return exit_code_;
}

}  // namespace host
