#pragma once
// The loopback callback server of browser flows: the front end starts it for a sign-in or an
// integration flow with the flow's state (deeplink2-plugin/sign_in_flow.hpp) and gets its port. The
// callback is a GET or HEAD on 127.0.0.1 at that port whose query carries that state, from a page the
// browser opens (not a fetch, image or frame, by its Sec-Fetch headers): its path and query become a
// `DeepLink` sent as "deep-link-event", the browser gets the result page, and the server ends. Any
// other request gets the failure page with 403 (not a page, another state) or 400 (no link), and the
// server keeps waiting. It ends by itself after 600 s; `stop_callback_server` ends it earlier.
//
// Only Host "127.0.0.1:<port>" or "localhost:<port>" is served (others: 400, the server keeps
// running); other methods get 405 with "Allow: GET, HEAD"; headers are capped at 16 KiB; no body is
// read. Starts and stops run one at a time, so every server started is reachable by the next stop.
#include "deeplink2-plugin/links.hpp"

#include <async/core.hpp>
#include <async/mutex.hpp>
#include <async/notify.hpp>
#include <async/task.hpp>
#include <host/app_handle.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace deeplink2_plugin {

inline constexpr std::chrono::seconds kCallbackServerLifetime{600};
inline constexpr std::size_t kMaxCallbackHeaderBytes = 16 * 1024;

// Managed state (created by the plugin's set-up): the running servers by port and the one the next
// start or stop addresses.
class CallbackServerState {
 public:
  struct Server {
    std::uint64_t serial = 0;  // tells a server from a later one on the same port
    async::Notify shutdown;
    async::JoinHandle<void> task;
  };

  // The port of the active server, if any.
  std::optional<std::uint16_t> active_port() const;
  // Signals every running server to end (the application exits); none is awaited.
  void signal_all() const;
  std::size_t server_count() const;

 private:
  friend struct CallbackServerAccess;
  mutable std::mutex servers_mutex_;
  std::map<std::uint16_t, Server> servers_;
  mutable std::mutex active_mutex_;
  std::optional<std::uint16_t> active_port_;
  std::uint64_t next_serial_ = 1;  // under servers_mutex_
  async::Mutex start_stop_;
};

// Stops the active server (awaiting its end), then binds 127.0.0.1 at `port` (none or 0: any free
// port), serves there, and begins the sign-in flow of `flow_state`. The bound port, or "failed to
// bind: <system text>" / "failed to get addr: <system text>". A `scheme` that is not one of the app's
// link schemes (the result page's button leads there) or a state is_valid_flow_state refuses is an
// error before anything is stopped.
async::Task<std::expected<std::uint16_t, std::string>> start_callback_server(host::AppHandle app, std::string scheme,
                                                                             std::string flow_state,
                                                                             std::optional<std::uint16_t> port);
// Ends the waiting sign-in flow, stops the active server and awaits its end; nothing when none is active.
async::Task<void> stop_callback_server(host::AppHandle app);

// The link a callback request names: "local://" + `path` (leading slashes removed) + "?" + `query`
// when the query is not empty.
std::expected<DeepLink, LinkParseError> callback_request_to_link(std::string_view path, std::string_view query);

}  // namespace deeplink2_plugin
