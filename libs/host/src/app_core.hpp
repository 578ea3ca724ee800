#pragma once
// The application's shared core: what every AppHandle points to. It routes bridge messages, keeps the
// pages, delivers events and drives the exit.
#include "host/app.hpp"
#include "messages.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host {

class AppCore : public BackendEvents, public std::enable_shared_from_this<AppCore> {
 public:
  AppHandle handle() { return AppHandle(shared_from_this()); }

  // BackendEvents
  void window_event(WindowEvent event) override;
  void page_opened(const std::shared_ptr<Page>& page, std::string url) override;
  void emit_to_pages(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
    emit(label, false, event, payload);
  }
  void page_closed(const Page& page) override;
  void menu_clicked(MenuEvent event) override { menu_event(std::move(event)); }
  void page_message(const std::shared_ptr<Page>& page, std::string_view text) override;

  void emit(std::string_view label_or_all, bool to_all, std::string_view event, const messages::Text& payload) {
    emit(label_or_all, to_all, event, payload.json, &payload.json);
  }
  // `payload` is valid UTF-8; `payload_text`, when given, is the same text as a string (the listeners
  // take one; without it one is made for them).
  void emit(std::string_view label_or_all, bool to_all, std::string_view event, std::string_view payload,
            const std::string* payload_text);
  void request_exit(std::optional<int> code);
  bool page_connected(std::string_view label) const;
  void request_restart();
  std::expected<void, Error> run_on_main_thread(std::function<void()> job);
  int run(RunEventHandler on_run_event);

  // The registered plugins; a snapshot, since plugins can be added while the application runs.
  std::shared_ptr<const std::vector<Plugin>> plugins() const;
  void set_plugins(std::vector<Plugin> plugins);
  std::expected<void, Error> add_plugin(Plugin plugin);

  ListenerId listen(std::string_view event, EventListener listener);
  void unlisten(ListenerId id);

  void add_menu_handler(MenuEventHandler handler);
  void add_page_closed_handler(PageClosedHandler handler);
  void menu_event(MenuEvent event);

  // Filled by the builder.
  Context context;
  AppDescriptors descriptors;
  StateMap state;
  boost::asio::any_io_executor executor;
  std::unique_ptr<WindowBackend> backend;
  std::optional<CommandTable> app_commands;
  WindowEventHandler window_event_handler;
  SetupHook setup;

 private:
  void route(const std::shared_ptr<Page>& page, std::uint64_t id, std::string addressed, CallArgs args);
  void handle_window_event(WindowEvent& event);
  void handle_exit_request(std::optional<int> code);
  void finish(int code, bool restart);
  void dispatch_run_event(RunEvent& event);

  mutable std::mutex plugins_mutex_;
  std::shared_ptr<const std::vector<Plugin>> plugins_ = std::make_shared<const std::vector<Plugin>>();
  std::mutex adding_plugin_;  // one add at a time, so the name check holds until the plugin is in

  struct Listener {
    ListenerId id;
    std::string event;
    std::shared_ptr<EventListener> listener;
  };
  std::mutex listeners_mutex_;
  std::vector<Listener> listeners_;
  ListenerId next_listener_ = 1;

  std::mutex menu_mutex_;
  std::vector<MenuEventHandler> menu_handlers_;

  std::mutex page_closed_mutex_;
  std::vector<std::shared_ptr<PageClosedHandler>> page_closed_handlers_;

  RunEventHandler run_event_handler_;
  mutable std::mutex pages_mutex_;
  std::vector<std::weak_ptr<Page>> pages_;
  std::atomic<bool> exiting_{false};
  int exit_code_ = 0;
  bool restart_ = false;
};

// Replaces the process with a new instance of /proc/self/exe with the same arguments.
[[noreturn]] void restart_process();

}  // namespace host
