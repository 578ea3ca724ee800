#pragma once
// The headless backend: virtual windows (a label, a URL, a size and a position) whose pages are
// browser connections. It serves the front-end assets and the WebSocket bridge over HTTP on
// 127.0.0.1 only:
//   - "/bridge?token=<token>&label=<label>" upgrades to the bridge of the window that <token> belongs
//     to: "main" has the launch token, every other window a random token of its own, printed when it
//     is first shown ("Brevanto window <label>: <url>?token=<token>&label=<label>"). Refused with 403
//     for a token of no window, with a foreign Origin or Host, and for a label that is another
//     window's; 404 for a label with no window. The label may be left out;
//   - limits: 64 connections not yet upgraded (more are closed at once), WebSocket messages of 4 MiB,
//     32 MiB queued for a page behind the message being written (a page that reads nothing loses its
//     connection); a failing accept backs off from 10 ms to 1 s on the project's clock;
//   - "/assets/..." and other paths with a file extension: the asset, with its MIME type;
//   - "POST /upload/<kind>?token=<a window's token>&<parameters>": a file of a registered kind
//     (host/uploads.hpp), its bytes as the body with a Content-Length, streamed to the kind's sink; the
//     sink's JSON answers 200. 403 for a foreign Host or Origin, a token of no window or a window the
//     kind is not for; 404 for an unknown kind; 405 for another method; 411 without a length; 413 past
//     the kind's limit; the sink's own refusals with their status. A refusal's body is its sentence
//     (text/plain); the body is read up to 30 s without a byte;
//   - any other path: index.html with the Content-Security-Policy (the front end routes itself).
// Every request must carry Host 127.0.0.1:<port> or localhost:<port>.
// navigate() changes the virtual window's URL and sends its pages the event "host://navigate" with
// {"url": "<path>"}: the page routes itself there.
// The first time window "main" is shown it prints "Brevanto UI: http://127.0.0.1:<port>/app?token=<token>".
// The sockets are served by one thread of the process's own, shared by every headless backend; the
// commands that answer inline (not tasks) run there, as on the desktop backend's main thread.
#include "host/asset_scope.hpp"
#include "host/assets.hpp"
#include "host/uploads.hpp"
#include "host/window_backend.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct HeadlessOptions {
  std::optional<std::uint16_t> port;  // none: the remembered port below, else an ephemeral one
  // Where the port of the last launch is kept (empty: nowhere). Without `port`, the port written there
  // is tried first and an ephemeral one taken when it is not free; the port bound is written back. A
  // page's origin then stays the same across launches, so that its tab finds what it kept in its
  // storage; the token is new each launch all the same.
  std::filesystem::path port_file;
  std::string token;                  // empty: 32 random bytes in hex
  // Receives the "Brevanto UI: ..." line; by default it goes to standard output.
  std::function<void(const std::string&)> announce;
  // The virtual displays (the first is the primary) and the pointer. Windows take the scale factor of
  // the monitor that holds most of them; they have no frame (outer size = inner size).
  std::vector<Monitor> monitors{Monitor{"virtual-1", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}};
  Position cursor{960, 540};
  // The local files pages may load at /asset/<path>?token=<their window's token>; none without.
  std::shared_ptr<const AssetScope> asset_scope;
  // The kinds of file pages may upload at POST /upload/<kind>; none without.
  std::shared_ptr<const Uploads> uploads;
  // The queue that answers file choosers, for tests (see host/testing/virtual_desktop.hpp); empty:
  // every chooser is cancelled.
  std::filesystem::path dialog_answers_file;
};

// HeadlessOptions from the environment: BREVANTO_BRIDGE_PORT fixes the port, and
// BREVANTO_TEST_DIALOG_ANSWERS names the file choosers' answer queue.
HeadlessOptions headless_options_from_env();

std::unique_ptr<WindowBackend> make_headless_backend(std::shared_ptr<const AssetSource> assets,
                                                     HeadlessOptions options = {});

// For tests and tools that connect to a headless backend.
struct HeadlessEndpoint {
  std::uint16_t port;
  std::string token;
};
// The endpoint of a started headless backend; none for any other backend.
std::optional<HeadlessEndpoint> headless_endpoint(const WindowBackend& backend);
// The token the pages of window `label` join with; none without such a window or backend.
std::optional<std::string> headless_window_token(const WindowBackend& backend, std::string_view label);

}  // namespace host
