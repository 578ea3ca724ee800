#pragma once
// The application and its builder.
//
//   host::Builder builder;
//   builder.executor(runtime.executor())
//          .manage(Db{...})
//          .plugin(windows_plugin())
//          .invoke_handler(app_commands())
//          .on_window_event(on_window_event)
//          .setup([](host::AppHandle app) -> std::expected<void, host::Error> { ...; return {}; });
//   auto app = builder.build(std::move(context));
//   if (!app) report(app.error().to_string());
//   app->handle().window("main")->show();
//   int code = app->run(on_run_event);
#include "host/asset_scope.hpp"
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "host/context.hpp"
#include "host/plugin.hpp"
#include "host/run_event.hpp"
#include "host/uploads.hpp"
#include "host/window_backend.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace host {

using RunEventHandler = std::function<void(AppHandle, RunEvent&)>;
using WindowEventHandler = std::function<void(AppHandle, WindowEvent&)>;
using SetupHook = std::function<std::expected<void, Error>(AppHandle)>;

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core);
  App(App&&) noexcept;
  ~App();

  AppHandle handle() const;
  // Runs the event loop on the calling thread, which becomes the main thread, until the application
  // exits; returns the exit code. The set-up hook runs first on the loop; an error from it is a panic
  // "Failed to setup app: <error>". After a restart() this call does not return.
  int run(RunEventHandler on_run_event = {});

 private:
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  // The executor on which async commands and the transport run (the process's runtime).
  Builder& executor(boost::asio::any_io_executor executor);
  // The window backend; by default the one the environment calls for (see default_backend()).
  Builder& backend(std::unique_ptr<WindowBackend> backend);
  // The local files the pages may load by asset URL: managed as std::shared_ptr<AssetScope> for the
  // commands that add to it, and served by the default backend (a backend given above takes its own).
  Builder& asset_scope(std::shared_ptr<AssetScope> scope);
  // The kinds of file a page in a browser may upload (host/uploads.hpp): managed as
  // std::shared_ptr<Uploads> for the plugins that register one, and served by the default backend.
  Builder& uploads(std::shared_ptr<Uploads> uploads);
  // Where the default backend, when headless, keeps the port of the last launch to bind it again
  // (HeadlessOptions::port_file).
  Builder& headless_port_file(std::filesystem::path file);

  template <class T>
  Builder& manage(T value) {
    state_->manage(std::make_shared<T>(std::move(value)));
    return *this;
  }
  // A plugin under a name already registered replaces the earlier one. An invalid name is a panic.
  Builder& plugin(Plugin plugin);
  // The app's own commands, called by bare name.
  Builder& invoke_handler(CommandTable commands);
  Builder& on_window_event(WindowEventHandler handler);
  // Runs once on the main thread when the event loop has started.
  Builder& setup(SetupHook hook);

  // The descriptors of every command and event registered so far (for the TypeScript bindings).
  AppDescriptors descriptors() const;

  // Runs every plugin's set-up step in registration order (the first failure fails the build with
  // its text), then starts the backend.
  std::expected<App, Error> build(Context context);

 private:
  std::optional<boost::asio::any_io_executor> executor_;
  std::unique_ptr<WindowBackend> backend_;
  std::shared_ptr<AssetScope> asset_scope_;
  std::shared_ptr<Uploads> uploads_;
  std::filesystem::path headless_port_file_;
  std::unique_ptr<StateMap> state_;
  std::vector<Plugin> plugins_;
  std::optional<CommandTable> app_commands_;
  WindowEventHandler window_event_handler_;
  SetupHook setup_;
};

// The headless backend when there is no display (DISPLAY and WAYLAND_DISPLAY unset) or
// BREVANTO_HEADLESS=1; otherwise the desktop one, or the headless one (with a warning) when GTK cannot
// open the display. Call it on the thread that will run the loop.
std::unique_ptr<WindowBackend> default_backend(std::shared_ptr<const AssetSource> assets,
                                               std::shared_ptr<const AssetScope> asset_scope = nullptr,
                                               std::filesystem::path headless_port_file = {},
                                               std::shared_ptr<const Uploads> uploads = nullptr);

}  // namespace host
