// The single-instance facility over a Unix socket. The first process listens; a later one connects,

#include <storage/private_files.hpp>
// sends one line of JSON {"args": [...], "cwd": "..."}, waits for "ok" and exits with code 0.
#include "host/stock.hpp"

#include "../close_on_exec.hpp"
#include "../process_args.hpp"

#include <base/log.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace host::stock {

namespace {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

constexpr std::size_t kMaxMessage = 1 << 20;


std::string current_dir() {
  std::error_code error;
  auto dir = std::filesystem::current_path(error);
  return error ? std::string() : dir.string();
}

enum class Handover { delivered, nobody_listening, stale_socket, failed };

// Connects to a running instance and hands it the launch. Blocking, with a 5 s limit on each step.
Handover hand_over(const std::filesystem::path& socket_path, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Handover::failed;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ENOENT) return Handover::nobody_listening;
    if (errno == ECONNREFUSED) return Handover::stale_socket;
    return Handover::failed;
  }
  for (std::size_t sent = 0; sent < message.size();) {
    auto n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return Handover::failed;
    sent += static_cast<std::size_t>(n);
  }
  char answer[8] = {};
  auto n = ::recv(fd, answer, sizeof answer, 0);
  return n > 0 ? Handover::delivered : Handover::failed;
}

bool same_user(local::socket& socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid();
}

asio::awaitable<void> serve_one(local::socket socket, AppHandle app, SecondInstanceCallback callback) {
  if (!same_user(socket)) co_return;
  asio::streambuf buffer(kMaxMessage);
  auto [error, size] = co_await asio::async_read_until(socket, buffer, '\n', asio::as_tuple(asio::use_awaitable));
  if (error) co_return;
  std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + static_cast<long>(size));
  auto message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object() || !message["args"].is_array()) co_return;
  std::vector<std::string> args;
  for (const auto& arg : message["args"])
    if (arg.is_string()) args.push_back(arg.get<std::string>());
  std::string cwd = message.value("cwd", "");
  if (callback) {
    (void)app.run_on_main_thread(
        [app, callback, args = std::move(args), cwd = std::move(cwd)]() mutable { callback(app, std::move(args), std::move(cwd)); });
  }
  co_await asio::async_write(socket, asio::buffer(std::string_view("ok\n")), asio::as_tuple(asio::use_awaitable));
}

struct Listener {
  local::acceptor acceptor;
  std::filesystem::path path;
};

asio::awaitable<void> accept_loop(std::shared_ptr<Listener> listener, AppHandle app, SecondInstanceCallback callback) {
  for (;;) {
    auto [error, socket] = co_await listener->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      if (error == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
      continue;
    }
    host::detail::set_close_on_exec(socket.native_handle());
    asio::co_spawn(app.executor(), serve_one(std::move(socket), app, callback), asio::detached);
  }
}

}  // namespace

Plugin single_instance_plugin(SingleInstanceOptions options) {
  auto listener = std::make_shared<std::shared_ptr<Listener>>();
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.setup = [options = std::move(options), listener](AppHandle app) -> std::expected<void, Error> {
    std::error_code error = storage::create_private_directories(options.socket_dir);
    const auto path = options.socket_dir / (app.config().identifier + ".instance.sock");
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
      base::log::warn("host", "single_instance_unavailable", {{"reason", "socket path too long"}});
      return {};
    }

    nlohmann::json message{{"args", options.args.value_or(detail::process_arguments())}, {"cwd", current_dir()}};
    const auto outcome = hand_over(path, message.dump() + "\n");
    if (outcome == Handover::delivered) {
      // Whoever started it from a terminal learns why nothing new opened.
      const std::string line = app.config().product_name + " is already running: its window is brought forward.\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(0);
    }
    if (outcome == Handover::stale_socket) std::filesystem::remove(path, error);

    try {
      auto opened = std::make_shared<Listener>(Listener{local::acceptor(app.executor()), path});
      opened->acceptor.open();
      host::detail::set_close_on_exec(opened->acceptor.native_handle());
      opened->acceptor.bind(local::endpoint(path.string()));
      ::chmod(path.c_str(), 0600);
      opened->acceptor.listen();
      *listener = opened;
      asio::co_spawn(app.executor(), accept_loop(opened, app, options.on_second_instance), asio::detached);
    } catch (const std::exception& e) {
      base::log::warn("host", "single_instance_unavailable", {{"reason", e.what()}});
    }
    return {};
  };
  plugin.on_run_event = [listener](AppHandle, RunEvent& event) {
    if (event.kind != RunEvent::Kind::exit || !*listener) return;
    auto opened = std::exchange(*listener, nullptr);
    std::error_code removed;
    std::filesystem::remove(opened->path, removed);
    // The acceptor belongs to the executor's threads: close it there.
    asio::post(opened->acceptor.get_executor(), [opened] {
      boost::system::error_code ignored;
      opened->acceptor.close(ignored);
    });
  };
  return plugin;
}

}  // namespace host::stock
