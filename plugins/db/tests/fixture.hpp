#pragma once
// Test fixtures: a database file in a temp dir opened as the application opens it, a DbRuntime over it,
// and an application with the db plugin behind the headless bridge, driven over a real WebSocket.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "db-core/connect.hpp"
#include "db-plugin/plugin.hpp"
#include "db-plugin/runtime.hpp"
#include "host/app.hpp"
#include "host/headless.hpp"
#include "test-support/temp_dir.hpp"

namespace db_plugin::testing {

struct Database {
  async::Runtime runtime{async::Runtime::Options{.threads = 4}};
  test_support::TempDir dir;
  std::filesystem::path path = dir.path() / "app.db";
  std::optional<db_core::Db> db;

  // `prepare` runs on a plain connection to the file before the pool opens it.
  explicit Database(const std::function<void(db_core::Connection&)>& prepare = {}) {
    if (prepare) {
      auto conn = db_core::Connection::open({.path = path});
      prepare(*conn);
    }
    db_core::DbCoreConfig config{.max_connections = 4, .path = path};
    auto opened = runtime.block_on(db_core::db_core_connect(config));
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db.emplace(std::move(*opened));
  }
  ~Database() {
    if (db) runtime.block_on(db->close());
    runtime.shutdown();
  }

  template <class T>
  T run(async::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
};

// A schema floor above every migration of this build: migrating refuses the file.
inline void require_newer_build(db_core::Connection& conn) {
  ASSERT_TRUE(conn.execute("CREATE TABLE _crvn_schema_compat (id INTEGER PRIMARY KEY CHECK (id = 0), "
                           "min_supported_version INTEGER NOT NULL);"
                           "INSERT INTO _crvn_schema_compat VALUES (0, 99990101000000)"));
}

class BridgeClient {
 public:
  BridgeClient(std::uint16_t port, const std::string& token, const std::string& label) {
    namespace http = boost::beast::http;
    boost::asio::ip::tcp::resolver resolver(io_);
    boost::asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [origin = "http://" + host](boost::beast::websocket::request_type& request) {
          request.set(http::field::origin, origin);
        }));
    ws_.handshake(host, "/bridge?token=" + token + "&label=" + label);
  }

  std::uint64_t send(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    const auto id = next_id_++;
    nlohmann::json message{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    ws_.write(boost::asio::buffer(message.dump()));
    return id;
  }

  // Sends a message as written; `text` holds "{id}" where the call's id goes.
  std::uint64_t send_text(std::string text) {
    const auto id = next_id_++;
    text.replace(text.find("{id}"), 4, std::to_string(id));
    ws_.write(boost::asio::buffer(text));
    return id;
  }

  // The answer to call `id`: {"type":"resolve","value":...} or {"type":"reject","error":...}.
  nlohmann::json answer(std::uint64_t id) {
    for (;;) {
      if (auto found = answers_.find(id); found != answers_.end()) return found->second;
      read_one();
    }
  }

  // The next message that is not an answer, exactly as the page receives it.
  std::string next_other_text() {
    while (others_.empty()) read_one();
    auto text = std::move(others_.front());
    others_.erase(others_.begin());
    return text;
  }

  nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return answer(send(cmd, std::move(args)));
  }

 private:
  void read_one() {
    boost::beast::flat_buffer buffer;
    ws_.read(buffer);
    auto text = boost::beast::buffers_to_string(buffer.data());
    auto message = nlohmann::json::parse(text);
    if (message.contains("id")) answers_[message["id"].get<std::uint64_t>()] = message;
    else others_.push_back(std::move(text));
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, nlohmann::json> answers_;
  std::vector<std::string> others_;
};

// The application with the db plugin registered, its "main" window and a bridge client on it.
struct PluginApp {
  Database& database;
  std::optional<host::App> app;

  explicit PluginApp(Database& d, std::optional<RezavovivRuntimeConfig> config = std::nullopt) : database(d) {
    host::HeadlessOptions options;
    options.token = "test-token";
    options.announce = [](const std::string&) {};
    host::Builder builder;
    builder.executor(database.runtime.executor())
        .backend(host::make_headless_backend(nullptr, database.runtime.executor(), options))
        .plugin(init_db_plugin(*database.db, std::move(config)));
    auto built = builder.build({});
    if (!built) throw std::runtime_error(built.error().to_string());
    app.emplace(std::move(*built));
    (void)app->handle().create_window({.label = "main"});
  }

  std::shared_ptr<DbRuntime> runtime() const { return app->handle().state<DbPluginState>().runtime; }

  BridgeClient connect() {
    auto endpoint = host::headless_endpoint(app->handle().backend());
    return BridgeClient(endpoint->port, endpoint->token, "main");
  }
};

inline nlohmann::json resolved(const nlohmann::json& answer) {
  EXPECT_EQ(answer["type"], "resolve") << answer.dump();
  return answer.value("value", nlohmann::json());
}

inline std::string rejected(const nlohmann::json& answer) {
  EXPECT_EQ(answer["type"], "reject") << answer.dump();
  return answer.value("error", nlohmann::json("")).get<std::string>();
}

}  // namespace db_plugin::testing
