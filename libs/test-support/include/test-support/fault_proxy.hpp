#pragma once
// A reverse proxy on 127.0.0.1 in front of a plain-HTTP upstream, for tests that need the upstream to
// misbehave: per-route rules answer a status in its place, drop or cut its reply, stall, delay, send a
// body over 64 MiB, rewrite its JSON reply or replay an earlier one. Requests no rule matches are
// forwarded unchanged. Every request is recorded, whatever a rule did with it.
//
//   test_support::FaultProxy proxy("http://127.0.0.1:8787");
//   auto rule = proxy.add_rule({.method = "POST", .path_prefix = "/witness/"},
//                              test_support::FaultProxy::Answer{.status = 429, .retry_after = "1"});
//   ... the client talks to proxy.url("/witness/<id>") ...
//   proxy.remove_rule(rule);
//
// Rules can be added and removed while requests run. The first rule (in the order they were added)
// that matches a request takes it; a rule with `times` stops matching once it has taken that many.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "test-support/loopback_http.hpp"

namespace test_support {

class FaultProxy {
 public:
  // Which requests a rule takes: the method (empty: any) and the path (the target without its query),
  // either starting with `path_prefix` or wholly matching the ECMAScript regular expression
  // `path_pattern` (when it is set, `path_prefix` is not looked at).
  struct Match {
    std::string method;
    std::string path_prefix = "/";
    std::optional<std::string> path_pattern;
    // Takes this many requests, then the rule stays but matches nothing more. None: no limit.
    std::optional<std::size_t> times;
  };

  // Answers in the upstream's place, which never sees the request.
  struct Answer {
    unsigned status = 503;
    std::optional<std::string> retry_after;  // the Retry-After header's value
    std::string body;                        // sent as application/json when not empty
  };
  // Forwards the request, reads the reply, then closes the connection without answering.
  struct Drop {};
  // Forwards the request and sends the reply's head (announcing the whole body) and its first `bytes`
  // body bytes, then closes the connection.
  struct Cut {
    std::size_t bytes = 0;
  };
  // Holds the request, unforwarded and unanswered, until the rule is removed (then it is forwarded as
  // if no rule had matched) or the proxy stops. A request whose client goes meanwhile is never forwarded.
  struct Stall {};
  // Forwards the request at once and holds the reply until `duration` after the request arrived on
  // the project clock (async::Clock: a test that pauses the clock decides when the reply goes out).
  struct Delay {
    std::chrono::milliseconds duration{0};
  };
  // Forwards the request and answers the upstream's reply preceded by white space up to `size` bytes
  // in all: still one JSON value, only too long for a reader capped at 64 MiB.
  struct Oversize {
    std::uint64_t size = 64ull * 1024 * 1024 + 1;
  };
  // Forwards the request and answers the upstream's reply with its JSON body changed by `edit` (status
  // and headers kept, the length fixed). A body that is not JSON goes through unchanged.
  using JsonEdit = std::function<void(nlohmann::ordered_json&)>;  // keys in the upstream's order
  struct Rewrite {
    JsonEdit edit;
  };
  // Answers, without forwarding, the `index`-th (from 0) earlier reply of the upstream to a request
  // this rule's match takes (status, headers and body as they were); the proxy keeps every reply it
  // forwards. Until there is such a reply the request is forwarded.
  struct Replay {
    std::size_t index = 0;
  };
  using Action = std::variant<Answer, Drop, Cut, Stall, Delay, Oversize, Rewrite, Replay>;

  using RuleId = std::uint64_t;

  // `upstream` is "http://host:port" with an optional base path, which is put before every target.
  explicit FaultProxy(std::string_view upstream);
  ~FaultProxy();  // stops serving and closes every connection, held ones included
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

  RuleId add_rule(Match match, Action action);
  // Lifts the rule: requests it stalls are forwarded now. An unknown id is ignored.
  void remove_rule(RuleId id);
  void clear_rules();

  // Every request received, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Requests the upstream has answered (forwarded and replied to), in the order of the replies.
  std::size_t forwarded() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Ready edits for `FaultProxy::Rewrite`, on the witness replies (a page of events, a publish or wait
// reply). An edit whose field is missing changes nothing.
namespace witness_edits {
// Adds (or replaces) the key `key` with `value` at the top level.
FaultProxy::JsonEdit add_key(std::string key, nlohmann::ordered_json value);
// Sets `headSequence` to `value` (below the head a client has seen: a rolled-back log).
FaultProxy::JsonEdit set_head_sequence(std::uint64_t value);
// Sets `initializedAt` to the empty text (adding it where it is absent).
FaultProxy::JsonEdit empty_initialized_at();
// Changes one character of the payload of event `index` (to another base64 digit, so the text stays
// well-formed); with `recompute_hash` its `payloadHash` is made to match the new payload.
FaultProxy::JsonEdit alter_payload(std::size_t index, bool recompute_hash);
// Swaps the payloads of events `a` and `b`, each with its payload hash (so every hash matches its
// payload; only the record ids and sequences no longer belong to them).
FaultProxy::JsonEdit swap_payloads(std::size_t a, std::size_t b);
// The payload hash of a payload: the unpadded base64url form of the SHA-256 digest of its bytes.
std::string payload_hash(std::string_view payload);
}  // namespace witness_edits

// Ready edits for `FaultProxy::Rewrite`, on the sync extension's change pages (GET /db/<id>/changes:
// `{"changes": [{"table", "pk", "row": {..., "payload"}, ...}], ...}`), for a sealed replica whose rows
// carry their ciphertext as a JSON object text in `row.payload`. Changes of other tables, deletions and
// rows without such a payload are left alone.
namespace change_edits {
// Changes one character in the middle of the longest text member of the sealed payload of every change
// to `table` (to another base64 digit): the payload stays a well-formed object, only no longer sealed.
FaultProxy::JsonEdit alter_sealed_payloads(std::string table);
// Puts `payloads[pk]` in place of the sealed payload of each change to `table` whose key (the page's
// JSON array text of the key values) it names, the versions kept: older ciphertexts replayed as newer.
FaultProxy::JsonEdit set_row_payloads(std::string table, std::map<std::string, std::string> payloads);
}  // namespace change_edits

}  // namespace test_support
