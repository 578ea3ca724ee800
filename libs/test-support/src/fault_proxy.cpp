#include "test-support/fault_proxy.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "loopback_setup.hpp"

namespace test_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;
using Request = http::request<http::string_body>;

// Publish bodies run to 64 MiB, pages to 32 MiB; room above both.
constexpr std::uint64_t kMaxBody = 256ull * 1024 * 1024;

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The head of `reply` as written by hand, announcing `length` body bytes and the connection's close.
std::string head_announcing(const Response& reply, std::uint64_t length) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.result_int()) + " " + std::string(reply.reason()) + "\r\n";
  for (const auto& field : reply) {
    const auto name = field.name();
    if (name == http::field::content_length || name == http::field::transfer_encoding ||
        name == http::field::connection)
      continue;
    out += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
  }
  out += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  return out;
}

}  // namespace

struct FaultProxy::State {
  struct Rule {
    RuleId id = 0;
    Match match;
    std::optional<std::regex> pattern;
    Action action;
    std::size_t taken = 0;  // under the mutex
    std::atomic<bool> lifted{false};  // removed: the requests it stalls go on

    bool takes(std::string_view method, std::string_view target) const {
      if (!match.method.empty() && match.method != method) return false;
      const std::string path(path_of(target));
      return pattern ? std::regex_match(path, *pattern) : path.starts_with(match.path_prefix);
    }
  };
  struct StoredReply {
    std::string method;
    std::string target;
    Response reply;
  };

  std::string host;
  std::string port_text;
  std::string base_path;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Rule>> rules;
  RuleId next_id = 1;
  std::vector<RecordedRequest> requests;
  std::vector<StoredReply> replies;
  asio::io_context io;  // after what the sessions use: its destruction ends them first
  tcp::acceptor acceptor{io};
  std::thread thread;

  std::shared_ptr<Rule> rule_for(std::string_view method, std::string_view target) {
    std::lock_guard lock(mutex);
    for (const auto& rule : rules) {
      if (rule->match.times && rule->taken >= *rule->match.times) continue;
      if (!rule->takes(method, target)) continue;
      ++rule->taken;
      return rule;
    }
    return nullptr;
  }

  std::optional<Response> earlier_reply(const Rule& rule, std::size_t index) const {
    std::lock_guard lock(mutex);
    for (const auto& stored : replies) {
      if (!rule.takes(stored.method, stored.target)) continue;
      if (index-- == 0) return stored.reply;
    }
    return std::nullopt;
  }

  // Sends `request` to the upstream on a connection of its own; none when it cannot be reached or
  // its reply cannot be read.
  asio::awaitable<std::optional<Response>> forward(const Request& request) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [rec, endpoints] = co_await resolver.async_resolve(host, port_text, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return std::nullopt;
    beast::tcp_stream upstream(executor);
    auto [cec, endpoint] = co_await upstream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (cec) co_return std::nullopt;
    Request out = request;
    out.target(base_path + std::string(request.target()));
    out.set(http::field::host, host + ":" + port_text);
    out.keep_alive(false);
    auto [wec, wn] = co_await http::async_write(upstream, out, asio::as_tuple(asio::use_awaitable));
    if (wec) co_return std::nullopt;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    if (request.method() == http::verb::head) parser.skip(true);
    auto [ec, n] = co_await http::async_read(upstream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    Response reply = parser.release();
    std::lock_guard lock(mutex);
    replies.push_back({std::string(request.method_string()), std::string(request.target()), reply});
    co_return reply;
  }

  // Looks every millisecond: the timer lives in the waiting request's frame, which ends with the proxy.
  static asio::awaitable<void> until_lifted(const Rule& rule) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (!rule.lifted) {
      tick.expires_after(std::chrono::milliseconds(1));
      co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  static asio::awaitable<void> until_client_goes(tcp::socket& socket) {
    char byte = 0;
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
    }
  }

  static asio::awaitable<bool> write_raw(tcp::socket& socket, std::string_view bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  // The upstream's reply preceded by spaces up to `size` bytes, sent a mebibyte at a time.
  static asio::awaitable<void> write_oversize(tcp::socket& socket, const Response& reply, std::uint64_t size) {
    const std::string& body = reply.body();
    size = std::max<std::uint64_t>(size, body.size());
    const std::string head = head_announcing(reply, size);
    if (!co_await write_raw(socket, head)) co_return;
    const std::string spaces(1024 * 1024, ' ');
    for (std::uint64_t left = size - body.size(); left > 0;) {
      const auto piece = std::min<std::uint64_t>(left, spaces.size());
      const std::string_view part = std::string_view(spaces).substr(0, piece);
      if (!co_await write_raw(socket, part)) co_return;
      left -= piece;
    }
    co_await write_raw(socket, body);
  }

  // Answers `reply` (made fit for the request's connection) on it; false when the connection is to end.
  static asio::awaitable<bool> answer(tcp::socket& socket, Response& reply, const Request& request) {
    reply.version(request.version());
    reply.keep_alive(request.keep_alive());
    if (request.method() != http::verb::head) reply.prepare_payload();
    auto [ec, n] = co_await http::async_write(socket, reply, asio::as_tuple(asio::use_awaitable));
    co_return !ec && reply.keep_alive();
  }

  static Response or_bad_gateway(std::optional<Response> forwarded) {
    if (forwarded) return std::move(*forwarded);
    Response reply{http::status::bad_gateway, 11};
    reply.body() = "the upstream did not answer";
    return reply;
  }

  // Forwards `request` and answers the upstream's reply (or 502).
  asio::awaitable<bool> pass(tcp::socket& socket, const Request& request) {
    Response reply = or_bad_gateway(co_await forward(request));
    const bool go_on = co_await answer(socket, reply, request);
    co_return go_on;
  }

  // Handles one request by its rule (or none); false when the connection is to end.
  // `arrived` is the project clock's time when the request was read.
  asio::awaitable<bool> handle(tcp::socket& socket, const Request& request, async::TimePoint arrived) {
    using namespace asio::experimental::awaitable_operators;
    auto rule = rule_for(request.method_string(), request.target());
    if (!rule) co_return co_await pass(socket, request);
    const Action& action = rule->action;
    if (const auto* given = std::get_if<Answer>(&action)) {
      Response reply{static_cast<http::status>(given->status), request.version()};
      if (given->retry_after) reply.set(http::field::retry_after, *given->retry_after);
      if (!given->body.empty()) reply.set(http::field::content_type, "application/json");
      reply.body() = given->body;
      co_return co_await answer(socket, reply, request);
    }
    if (std::holds_alternative<Stall>(action)) {
      // A client that gives up while held takes its request along: it is never forwarded.
      const auto outcome = co_await (until_lifted(*rule) || until_client_goes(socket));
      if (outcome.index() == 1) co_return false;
      co_return co_await pass(socket, request);
    }
    if (const auto* replay = std::get_if<Replay>(&action)) {
      auto earlier = earlier_reply(*rule, replay->index);
      if (!earlier) co_return co_await pass(socket, request);
      co_return co_await answer(socket, *earlier, request);
    }
    auto forwarded = co_await forward(request);
    if (!forwarded) {
      Response failed = or_bad_gateway(std::nullopt);
      co_return co_await answer(socket, failed, request);
    }
    Response reply = std::move(*forwarded);
    if (std::holds_alternative<Drop>(action)) co_return false;
    if (const auto* cut = std::get_if<Cut>(&action)) {
      const auto& body = reply.body();
      const std::string out = head_announcing(reply, body.size()) + body.substr(0, std::min(cut->bytes, body.size()));
      co_await write_raw(socket, out);
      co_return false;
    }
    if (const auto* delay = std::get_if<Delay>(&action)) {
      co_await detail::wait_for_project_clock(arrived + delay->duration);
      co_return co_await answer(socket, reply, request);
    }
    if (const auto* oversize = std::get_if<Oversize>(&action)) {
      co_await write_oversize(socket, reply, oversize->size);
      co_return false;
    }
    if (const auto* rewrite = std::get_if<Rewrite>(&action)) {
      auto json = nlohmann::ordered_json::parse(reply.body(), nullptr, false);
      if (!json.is_discarded() && rewrite->edit) {
        rewrite->edit(json);
        reply.body() = json.dump();
      }
    }
    co_return co_await answer(socket, reply, request);
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxBody);
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      Request request = parser.release();
      const auto arrived = async::Clock::global().now();
      RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()), {},
                               request.body()};
      for (const auto& field : request) {
        recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(recorded));
      }
      if (!co_await handle(socket, request, arrived)) co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

FaultProxy::FaultProxy(std::string_view upstream) : state_(std::make_unique<State>()) {
  const auto url = boost::urls::parse_uri(upstream);
  if (!url || url->scheme() != "http" || url->host().empty() || url->has_query() || url->has_fragment()) {
    throw std::invalid_argument("the upstream must be an http URL without a query: " + std::string(upstream));
  }
  state_->host = std::string(url->host());
  state_->port_text = url->has_port() ? std::string(url->port()) : "80";
  state_->base_path = std::string(url->encoded_path());
  while (state_->base_path.ends_with('/')) state_->base_path.pop_back();
  detail::listen_on_loopback(state_->acceptor);
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

FaultProxy::~FaultProxy() {
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t FaultProxy::port() const { return state_->acceptor.local_endpoint().port(); }

std::string FaultProxy::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

FaultProxy::RuleId FaultProxy::add_rule(Match match, Action action) {
  auto rule = std::make_shared<State::Rule>();
  if (match.path_pattern) rule->pattern.emplace(*match.path_pattern, std::regex::ECMAScript);
  rule->match = std::move(match);
  rule->action = std::move(action);
  std::lock_guard lock(state_->mutex);
  rule->id = state_->next_id++;
  state_->rules.push_back(std::move(rule));
  return state_->rules.back()->id;
}

void FaultProxy::remove_rule(RuleId id) {
  std::shared_ptr<State::Rule> removed;
  {
    std::lock_guard lock(state_->mutex);
    auto& rules = state_->rules;
    const auto at = std::find_if(rules.begin(), rules.end(), [id](const auto& rule) { return rule->id == id; });
    if (at == rules.end()) return;
    removed = *at;
    rules.erase(at);
  }
  removed->lifted = true;
}

void FaultProxy::clear_rules() {
  std::vector<RuleId> ids;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& rule : state_->rules) ids.push_back(rule->id);
  }
  for (const auto id : ids) remove_rule(id);
}

std::vector<RecordedRequest> FaultProxy::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FaultProxy::forwarded() const {
  std::lock_guard lock(state_->mutex);
  return state_->replies.size();
}

namespace witness_edits {
namespace {

nlohmann::ordered_json* event_at(nlohmann::ordered_json& reply, std::size_t index) {
  if (!reply.is_object() || !reply.contains("events") || !reply["events"].is_array()) return nullptr;
  auto& events = reply["events"];
  if (index >= events.size() || !events[index].is_object()) return nullptr;
  return &events[index];
}

}  // namespace

FaultProxy::JsonEdit add_key(std::string key, nlohmann::ordered_json value) {
  return [key = std::move(key), value = std::move(value)](nlohmann::ordered_json& reply) {
    if (reply.is_object()) reply[key] = value;
  };
}

FaultProxy::JsonEdit set_head_sequence(std::uint64_t value) {
  return [value](nlohmann::ordered_json& reply) {
    if (reply.is_object() && reply.contains("headSequence")) reply["headSequence"] = value;
  };
}

FaultProxy::JsonEdit empty_initialized_at() {
  return [](nlohmann::ordered_json& reply) {
    if (reply.is_object()) reply["initializedAt"] = "";
  };
}

FaultProxy::JsonEdit alter_payload(std::size_t index, bool recompute_hash) {
  return [index, recompute_hash](nlohmann::ordered_json& reply) {
    auto* event = event_at(reply, index);
    if (!event || !event->contains("payload") || !(*event)["payload"].is_string()) return;
    auto payload = (*event)["payload"].get<std::string>();
    if (payload.empty()) return;
    char& c = payload[payload.size() / 2];
    c = c == 'A' ? 'B' : 'A';
    (*event)["payload"] = payload;
    if (recompute_hash) (*event)["payloadHash"] = payload_hash(payload);
  };
}

FaultProxy::JsonEdit swap_payloads(std::size_t a, std::size_t b) {
  return [a, b](nlohmann::ordered_json& reply) {
    auto* first = event_at(reply, a);
    auto* second = event_at(reply, b);
    if (!first || !second || first == second) return;
    for (const char* key : {"payload", "payloadHash"}) {
      if (first->contains(key) && second->contains(key)) std::swap((*first)[key], (*second)[key]);
    }
  };
}

std::string payload_hash(std::string_view payload) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(payload.data(), payload.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  encoded.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length)));
  while (encoded.ends_with('=')) encoded.pop_back();
  std::replace(encoded.begin(), encoded.end(), '+', '-');
  std::replace(encoded.begin(), encoded.end(), '/', '_');
  return encoded;
}

}  // namespace witness_edits

namespace change_edits {
namespace {

// Each change row of `table` in the page that is an object with a text `payload`.
template <typename Visit>
void for_each_sealed_row(nlohmann::ordered_json& page, const std::string& table, Visit visit) {
  if (!page.is_object() || !page.contains("changes") || !page["changes"].is_array()) return;
  for (auto& change : page["changes"]) {
    if (!change.is_object() || change.value("table", "") != table) continue;
    if (!change.contains("row") || !change["row"].is_object()) continue;
    auto& row = change["row"];
    if (!row.contains("payload") || !row["payload"].is_string()) continue;
    visit(change, row);
  }
}

}  // namespace

FaultProxy::JsonEdit alter_sealed_payloads(std::string table) {
  return [table = std::move(table)](nlohmann::ordered_json& page) {
    for_each_sealed_row(page, table, [](nlohmann::ordered_json&, nlohmann::ordered_json& row) {
      auto sealed = nlohmann::ordered_json::parse(row["payload"].get<std::string>(), nullptr, false);
      if (!sealed.is_object()) return;
      std::string* longest = nullptr;
      for (auto& member : sealed) {
        auto* text = member.get_ptr<std::string*>();
        if (text && (!longest || text->size() > longest->size())) longest = text;
      }
      if (!longest || longest->empty()) return;
      char& c = (*longest)[longest->size() / 2];
      c = c == 'A' ? 'B' : 'A';
      row["payload"] = sealed.dump();
    });
  };
}

FaultProxy::JsonEdit set_row_payloads(std::string table, std::map<std::string, std::string> payloads) {
  return [table = std::move(table), payloads = std::move(payloads)](nlohmann::ordered_json& page) {
    for_each_sealed_row(page, table, [&](nlohmann::ordered_json& change, nlohmann::ordered_json& row) {
      const auto found = payloads.find(change.value("pk", ""));
      if (found != payloads.end()) row["payload"] = found->second;
    });
  };
}

}  // namespace change_edits

}  // namespace test_support
