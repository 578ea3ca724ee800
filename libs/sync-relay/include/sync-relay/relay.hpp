#pragma once
// The relay's routes, apart from sockets: a request in, a reply out.
//
//   GET  /witness/<workspace>?afterSequence=N[&throughSequence=M]   a page of the witness log
//   POST /witness/<workspace>                                       publish (PublishRequest)
//   GET  /witness/<workspace>/wait?afterSequence=N                  wait until the head passes N (25 s)
//   GET  /sync/config                                               the set-up record of the account
//   POST /sync/e2ee/device-enrollments {publicKey}                  a new enrollment request (15 min)
//   GET  /sync/e2ee/device-enrollments?status=pending               the account's pending requests
//   GET  /sync/e2ee/device-enrollments/<id>                         one request (its package once sealed)
//   POST /sync/e2ee/device-enrollments/<id>/seal {package}          pending → sealed
//   POST /sync/e2ee/device-enrollments/<id>/consume                 sealed → consumed (package deleted)
// and, when the change records are served (set_changes), the sync extension's routes:
//   POST /db/<database id>/changes (ChangesPush)                    store a site's changes
//   GET  /db/<database id>/changes?siteId=&after=N[&limit=M]        a page of the other sites' changes
//   GET  /db/<database id>/status?siteId=                           the site's confirmed version
//   POST /db/<database id>/logout                                   204
//
// Every route takes "Authorization: Bearer <token>" (the /db/ routes "X-Api-Key: <token>" as well):
// none or an unknown token is 401 with no detail, another account's workspace or database 403. The
// /db/ routes answer failures as {"errors":[{"status","code","detail"}]}.
#include "sync-relay/store.hpp"

#include <async/clock.hpp>
#include <async/core.hpp>
#include <async/watch.hpp>

#include <atomic>
#include <string>

namespace sync_relay {

inline constexpr auto kWaitLimit = std::chrono::seconds(25);
inline constexpr auto kEnrollmentLifetime = std::chrono::minutes(15);

enum class Method { get, post, other };

struct Request {
  Method method = Method::get;
  std::string target;         // origin form: path and query
  std::string authorization;  // the header's value, empty when absent
  std::string body;
  std::string host;  // the Host header, for the set-up record of a relay served over HTTPS
  std::string api_key;  // X-Api-Key, empty when absent
};

struct Reply {
  unsigned status = 200;
  std::string body;  // JSON for 200, else a short sentence (empty for 401)
  std::string route;  // the route's kind, for the log
};

class Relay {
 public:
  explicit Relay(Store& store);

  // The base URL clients reach the relay under, for the set-up record (no trailing slash). Over HTTPS
  // (`from_host`) the record names the host the client asked for instead, as the address bound
  // (0.0.0.0, say) is no name a client can reach or its certificate covers.
  void set_base_url(std::string base_url, bool from_host = false) {
    base_url_ = std::move(base_url);
    from_host_ = from_host;
  }
  const std::string& base_url() const { return base_url_; }
  // Serves the /db/ routes, and the set-up record offers mode "token" with the account's database.
  void set_changes(bool served) { serve_changes_ = served; }

  async::Task<Reply> handle(Request request);
  // Whether an Authorization header's bearer token opens an account (the server asks before it reads a
  // body), on the served /db/ routes of `target` also an X-Api-Key; the error is the store's failure.
  std::expected<bool, std::string> knows_token(std::string_view authorization, std::string_view api_key = {},
                                               std::string_view target = {});
  // Answers the waits now and every later one at once.
  void stop();

 private:
  Reply witness_read(const std::string& workspace, std::string_view query);
  Reply witness_publish(const std::string& workspace, std::string_view body);
  async::Task<Reply> witness_wait(std::string workspace, std::string query);
  Reply sync_config(const std::string& account, const std::string& token, std::string_view host);
  Reply changes_route(const std::string& account, Method method, std::string_view action,
                      std::optional<std::string_view> query, std::string_view body);
  Reply enrollments(const std::string& account, Method method, std::string_view rest, std::optional<std::string_view> query,
                    std::string_view body);
  // The wall time, moving with async::Clock (so that tests pause and advance it).
  std::chrono::system_clock::time_point now() const;

  Store& store_;
  std::string base_url_;
  bool from_host_ = false;
  bool serve_changes_ = false;
  std::atomic<bool> stopping_{false};
  std::chrono::system_clock::time_point wall_anchor_ = std::chrono::system_clock::now();
  async::TimePoint clock_anchor_ = async::Clock::global().now();
  // Counts publishes (and the stop): a wait subscribes before it looks at the head.
  async::WatchSender<std::uint64_t> changes_;
};

}  // namespace sync_relay
