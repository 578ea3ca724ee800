#pragma once
// The loopback HTTP server of the headless backend: assets and the WebSocket bridge (see headless.hpp
// for the routes and checks). Its sockets are served by one I/O thread that every server of the process
// shares and that lives as long as the process, so a page outliving its server stays safe to call.
// The hooks run there.
#include "host/asset_scope.hpp"
#include "host/assets.hpp"
#include "host/error.hpp"
#include "host/page.hpp"
#include "host/uploads.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Why a bridge connection is refused: 403 or 404.
enum class JoinRefusal { forbidden, not_found };

struct ServerHooks {
  // The window a bridge connection joins: the one its token belongs to; `label`, when the page names
  // one, must be that window's (a label with no window: not_found; another window's: forbidden).
  std::function<std::expected<std::string, JoinRefusal>(std::string_view token, std::optional<std::string_view> label)>
      join;
  std::function<void(const std::shared_ptr<Page>&, std::string url)> opened;
  std::function<void(const Page&)> closed;
  std::function<void(const std::shared_ptr<Page>&, std::string_view text)> message;
};

class HttpServer {
 public:
  // `asset_scope` (may be null: none) holds the files served under /asset/, `uploads` (may be null)
  // the kinds taken at /upload/.
  HttpServer(std::shared_ptr<const AssetSource> assets, std::shared_ptr<const AssetScope> asset_scope,
             std::shared_ptr<const Uploads> uploads, ServerHooks hooks);
  ~HttpServer();

  // Binds 127.0.0.1:<port> (0: an ephemeral port) and starts accepting; returns the bound port.
  std::expected<std::uint16_t, Error> listen(std::uint16_t port);
  // Closes the bridge connections of one window.
  void close_pages(std::string_view label);
  // Stops accepting, closes every connection and calls no hook any more.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace host
