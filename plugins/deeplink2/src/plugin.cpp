#include "deeplink2-plugin/plugin.hpp"

#include "deeplink2-plugin/intake.hpp"
#include "deeplink2-plugin/pending.hpp"
#include "deeplink2-plugin/server.hpp"
#include "deeplink2-plugin/sign_in_flow.hpp"
#include "descriptions.hpp"

#include <base/log.hpp>
#include <host/call.hpp>
#include <host/command_table.hpp>

#include <memory>

namespace deeplink2_plugin {

namespace {

// The new-link listener holds the application: it goes at exit.
struct NewLinkListener {
  host::ListenerId id = 0;
};

void add_commands(host::CommandTable& table) {
  table.add("start_callback_server", {"scheme", "state", "port"},
            [](const host::Call& call, std::string scheme, std::string state,
               std::optional<std::uint16_t> port) -> host::Task<std::expected<std::uint16_t, std::string>> {
              auto app = call.app;
              auto started = co_await start_callback_server(std::move(app), std::move(scheme), std::move(state), port);
              co_return started;
            });
  table.add("stop_callback_server", {}, [](const host::Call& call) -> host::Task<void> {
    auto app = call.app;
    co_await stop_callback_server(std::move(app));
  });
  table.add("take_pending_deep_links", {}, [](const host::Call& call) -> std::expected<std::vector<DeepLink>, std::string> {
    auto links = call.app.state<PendingDeepLinks>().take_all();
    if (!links) return std::unexpected(std::string(kDeepLinkQueueUnavailable));
    if (!links->empty()) base::log::info("deeplink2", "pending_deep_links_drained", {{"count", links->size()}});
    return std::move(*links);
  });
  table.add("list_pending_share_opens", {}, [](const host::Call& call) -> std::expected<std::vector<std::string>, std::string> {
    auto ids = call.app.state<PendingShareOpens>().list();
    if (!ids) return std::unexpected(std::string(kShareOpenQueueUnavailable));
    return std::move(*ids);
  });
  table.add("take_pending_share_open", {"pending_id"},
            [](const host::Call& call, std::string pending_id) -> std::expected<std::optional<ShareOpenRequest>, std::string> {
              auto request = call.app.state<PendingShareOpens>().take(pending_id);
              if (!request) return std::unexpected(std::string(kShareOpenQueueUnavailable));
              return std::move(*request);
            });
  table.event(kDeepLinkEvent);
  table.event(kShareOpenPendingEvent);
  table.type<DeepLink>();
}

}  // namespace

host::Plugin deeplink2_plugin_init() {
  host::Plugin plugin;
  plugin.name = "deeplink2";
  add_commands(plugin.commands);
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage_shared(std::make_shared<CallbackServerState>());
    app.manage_shared(std::make_shared<PendingDeepLinks>());
    app.manage_shared(std::make_shared<PendingShareOpens>());
    app.manage_shared(std::make_shared<SignInFlow>());
    app.manage(NewLinkListener{
        app.listen("deep-link://new-url", [app](const std::string& payload) { handle_new_links(app, payload); })});
    handle_launch_links(app);
    return {};
  };
  plugin.on_run_event = [](host::AppHandle app, host::RunEvent& event) {
    if (event.kind != host::RunEvent::Kind::exit) return;
    if (auto listener = app.try_state<NewLinkListener>()) app.unlisten(listener->id);
    // A server still waiting for its browser holds the application until it ends.
    if (auto servers = app.try_state<CallbackServerState>()) servers->signal_all();
  };
  return plugin;
}

}  // namespace deeplink2_plugin
