#pragma once
// For tests and benchmarks that drive a headless application over its real WebSocket bridge: a
// blocking client for one window that keeps the answers and the events it receives. Header-only.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace host::testing {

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

  // The answer to call `id`: {"type":"resolve","value":...} or {"type":"reject","error":...}. Each answer
  // is handed out once.
  nlohmann::json answer(std::uint64_t id) {
    while (!answers_.contains(id)) read_one();
    auto found = answers_.find(id);
    auto message = std::move(found->second);
    answers_.erase(found);
    return message;
  }

  nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) { return answer(send(cmd, std::move(args))); }

  // The payloads of event `name` received so far (after a call's answer, every event it caused
  // before answering has arrived: the page's messages keep their order).
  std::vector<nlohmann::json> events(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
      if (e["event"] == name) out.push_back(e["payload"]);
    return out;
  }
  void clear_events() { events_.clear(); }

  // The next message that is not an answer, exactly as the page receives it.
  std::string next_other_text() {
    while (others_.empty()) read_one();
    auto text = std::move(others_.front());
    others_.pop_front();
    return text;
  }

  // Reads until `count` events named `name` have arrived.
  std::vector<nlohmann::json> wait_events(const std::string& name, std::size_t count) {
    while (events(name).size() < count) read_one();
    return events(name);
  }

 private:
  void read_one() {
    boost::beast::flat_buffer buffer;
    ws_.read(buffer);
    auto text = boost::beast::buffers_to_string(buffer.data());
    auto message = nlohmann::json::parse(text);
    if (message["type"] == "event") {
      events_.push_back(message);
      others_.push_back(std::move(text));
    } else if (message.contains("id")) {
      const auto id = message["id"].get<std::uint64_t>();
      answers_[id] = std::move(message);
    } else {
      others_.push_back(std::move(text));
    }
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, nlohmann::json> answers_;
  std::vector<nlohmann::json> events_;
  std::deque<std::string> others_;  // events and other messages without an id, as received
};

}  // namespace host::testing
