#pragma once
// Where every incoming link goes: links that launched the app wait in the pending queues (managed
// state) until the front end takes them; links that arrive while it runs are sent at once as
// "deep-link-event", or queued and announced as "share-open-pending-event". A text that is no link
// is logged at debug level and dropped. A link that carries sign-in tokens is refused (a warning)
// unless the sign-in flow the app started waits for it (deeplink2-plugin/sign_in_flow.hpp): launch
// links with tokens are always refused, since no flow of this process can have sent them. A link's
// query and fragment never reach the log.
#include <host/app_handle.hpp>

#include <string>
#include <string_view>

namespace deeplink2_plugin {

// The log's form of a link: scheme "://" host path, or "[invalid_url]" when it is no absolute URL.
std::string loggable_url(std::string_view text);

// One link: `queue` for a launch link, else one that arrived while the app runs. Needs the plugin's
// states (PendingDeepLinks, PendingShareOpens, SignInFlow).
void handle_deep_link_url(const host::AppHandle& app, std::string_view url, bool queue);

// The links this process was launched with (the deep-link component's), each queued in order.
void handle_launch_links(const host::AppHandle& app);

// The deep-link component's "deep-link://new-url" payload: a JSON array of URLs, each handled as a
// link that arrived while the app runs. Anything else (or one element that is no URL) is ignored,
// unlogged.
void handle_new_links(const host::AppHandle& app, const std::string& payload);

}  // namespace deeplink2_plugin
