#pragma once
// The plugin "deeplink2": the front end's door to the links that reach the app from outside. Set-up
// creates the callback server's state, the two pending queues and the waiting sign-in flow, listens for
// the deep-link component's "deep-link://new-url" (links opened while the app runs, a second launch's
// link), then queues the links this process was launched with. Commands: start_callback_server
// {scheme, state, port?},
// stop_callback_server, take_pending_deep_links, list_pending_share_opens, take_pending_share_open
// {pendingId}. Events: "deep-link-event", "share-open-pending-event". Register after "deep-link".
#include <host/permissions.hpp>
#include <host/plugin.hpp>

namespace deeplink2_plugin {

host::Plugin deeplink2_plugin_init();

}  // namespace deeplink2_plugin
