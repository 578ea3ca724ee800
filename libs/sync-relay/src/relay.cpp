#include "sync-relay/relay.hpp"

#include <async/select.hpp>

#include <nlohmann/json.hpp>

namespace sync_relay {

namespace {

Reply answer(unsigned status, std::string body, std::string route) { return {status, std::move(body), std::move(route)}; }
Reply internal_error(std::string route) { return answer(500, "the relay's store failed", std::move(route)); }

struct Target {
  std::string_view path;
  std::optional<std::string_view> query;
};

Target split_target(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return {target, std::nullopt};
  return {target.substr(0, mark), target.substr(mark + 1)};
}

std::optional<std::string_view> bearer_token(std::string_view header) {
  constexpr std::string_view kPrefix = "Bearer ";
  if (!header.starts_with(kPrefix) || header.size() == kPrefix.size()) return std::nullopt;
  return header.substr(kPrefix.size());
}


constexpr std::string_view kBadQuery =
    "invalid query: expected afterSequence (and for a page optionally throughSequence) as decimal integers";

}  // namespace

Relay::Relay(Store& store) : store_(store), changes_(async::watch<std::uint64_t>(0).first) {}

void Relay::stop() {
  stopping_ = true;
  changes_.send_modify([](std::uint64_t& n) { ++n; });
}

std::expected<bool, std::string> Relay::knows_token(std::string_view authorization, std::string_view api_key,
                                                   std::string_view target) {
  auto token = bearer_token(authorization);
  if (!token && serve_changes_ && target.starts_with("/db/") && !api_key.empty()) token = api_key;
  if (!token) return false;
  auto account = store_.account_for_token(*token);
  if (!account) return std::unexpected(account.error());
  return account->has_value();
}

async::Task<Reply> Relay::handle(Request request) {
  const auto [path, query] = split_target(request.target);
  enum class Route { read_or_publish, wait, config, enrollment, changes } route;
  std::string workspace;
  std::string_view action;
  constexpr std::string_view kEnrollments = "/sync/e2ee/device-enrollments";
  if (path.starts_with("/db/")) {
    if (!serve_changes_) co_return answer(404, "not found", "unknown");
    const auto rest = path.substr(4);
    const auto slash = rest.find('/');
    action = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (slash == 0 || (action != "changes" && action != "status" && action != "logout"))
      co_return answer(404, changes_error_list(404, "not_found", "no such route"), "changes");
    route = Route::changes;
    workspace = std::string(rest.substr(0, slash));
  } else if (path == "/sync/config") {
    route = Route::config;
  } else if (path == kEnrollments || path.starts_with(std::string(kEnrollments) + "/")) {
    route = Route::enrollment;
  } else if (path.starts_with("/witness/")) {
    auto rest = path.substr(9);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      route = Route::read_or_publish;
    } else if (rest.substr(slash) == "/wait") {
      route = Route::wait;
      rest = rest.substr(0, slash);
    } else {
      co_return answer(404, "not found", "unknown");
    }
    if (rest.empty()) co_return answer(404, "not found", "unknown");
    workspace = std::string(rest);
  } else {
    co_return answer(404, "not found", "unknown");
  }
  const char* kind = route == Route::config       ? "config"
                     : route == Route::wait       ? "wait"
                     : route == Route::enrollment ? "enrollment"
                     : route == Route::changes    ? "changes"
                                                  : "witness";

  // The extension's routes take its API-key header too, and answer failures as an error list.
  auto token = bearer_token(request.authorization);
  if (!token && route == Route::changes && !request.api_key.empty()) token = request.api_key;
  const std::string unauthorized = route == Route::changes ? changes_error_list(401, "unauthorized", "") : "";
  if (!token) co_return answer(401, unauthorized, kind);
  auto account = store_.account_for_token(*token);
  if (!account) co_return internal_error(kind);
  if (!*account) co_return answer(401, unauthorized, kind);
  if ((route == Route::read_or_publish || route == Route::wait) && workspace != **account)
    co_return answer(403, "this token does not open that workspace", kind);
  if (route == Route::changes && workspace != **account)
    co_return answer(403, changes_error_list(403, "forbidden", "this token does not open that database"), kind);

  switch (route) {
    case Route::changes:
      co_return changes_route(**account, request.method, action, query, request.body);
    case Route::enrollment:
      co_return enrollments(**account, request.method, path.substr(kEnrollments.size()), query, request.body);
    case Route::config:
      if (request.method != Method::get) co_return answer(405, "method not allowed", kind);
      if (query) co_return answer(400, "the set-up record takes no query", kind);
      co_return sync_config(**account, std::string(*token), request.host);
    case Route::wait:
      if (request.method != Method::get) co_return answer(405, "method not allowed", kind);
      co_return co_await witness_wait(std::move(workspace), std::string(query.value_or("")));
    case Route::read_or_publish:
      if (request.method == Method::get) co_return witness_read(workspace, query.value_or(""));
      if (request.method == Method::post) {
        if (query) co_return answer(400, "a publish takes no query", "publish");
        co_return witness_publish(workspace, request.body);
      }
      co_return answer(405, "method not allowed", kind);
  }
  co_return answer(404, "not found", "unknown");
}

Reply Relay::witness_read(const std::string& workspace, std::string_view query) {
  auto parsed = parse_page_query(query, true);
  if (!parsed) return answer(400, std::string(kBadQuery), "read");
  auto page = store_.read_page(workspace, *parsed);
  if (!page) return internal_error("read");
  if (!*page) return answer(409, "throughSequence is above the log's head", "read");
  return answer(200, json::to_text(**page), "read");
}

Reply Relay::witness_publish(const std::string& workspace, std::string_view body) {
  auto request = read_publish_request(body);
  if (!request) return answer(400, request.error(), "publish");
  auto published = store_.publish(workspace, *request);
  if (!published) return internal_error("publish");
  if (!*published) return answer(409, "the witness log is not initialized", "publish");
  if (!request->events.empty()) changes_.send_modify([](std::uint64_t& n) { ++n; });
  return answer(200, json::to_text(**published), "publish");
}

async::Task<Reply> Relay::witness_wait(std::string workspace, std::string query) {
  auto parsed = parse_page_query(query, false);
  if (!parsed) co_return answer(400, std::string(kBadQuery), "wait");
  auto changes = changes_.subscribe();
  const auto deadline = async::Clock::global().now() + kWaitLimit;
  for (;;) {
    auto head = store_.head(workspace);
    if (!head) co_return internal_error("wait");
    if (head->head_sequence > parsed->after || stopping_ || async::Clock::global().now() >= deadline)
      co_return answer(200, json::to_text(*head), "wait");
    (void)co_await async::select(changes.changed(), async::sleep_until(deadline));
  }
}

std::chrono::system_clock::time_point Relay::now() const {
  return wall_anchor_ +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(async::Clock::global().now() - clock_anchor_);
}

Reply Relay::enrollments(const std::string& account, Method method, std::string_view rest,
                         std::optional<std::string_view> query, std::string_view body) {
  const auto now_time = now();
  const auto now_text = rfc3339(now_time);
  auto reply = [](const std::expected<std::expected<Enrollment, Conflict>, std::string>& outcome) {
    if (!outcome) return internal_error("enrollment");
    if (*outcome) return answer(200, json::to_text(**outcome), "enrollment");
    switch (outcome->error()) {
      case Conflict::foreign: return answer(403, "this token does not open that enrollment request", "enrollment");
      case Conflict::wrong_status:
        return answer(409, "the enrollment request is not in the state this step needs", "enrollment");
      default: return answer(404, "no such enrollment request", "enrollment");
    }
  };
  if (rest.empty()) {
    if (method == Method::post) {
      if (query) return answer(400, "creating an enrollment request takes no query", "enrollment");
      auto request = read_enrollment_create(body);
      if (!request) return answer(400, request.error(), "enrollment");
      return reply(store_.create_enrollment(account, request->public_key, now_text,
                                            rfc3339(now_time + kEnrollmentLifetime)));
    }
    if (method != Method::get) return answer(405, "method not allowed", "enrollment");
    if (query != "status=pending") return answer(400, "the list takes the query status=pending", "enrollment");
    auto pending = store_.pending_enrollments(account, now_text);
    if (!pending) return internal_error("enrollment");
    return answer(200, json::to_text(*pending), "enrollment");
  }
  rest.remove_prefix(1);
  const auto slash = rest.find('/');
  const auto id = std::string(rest.substr(0, slash));
  const auto step = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  if (!is_canonical_uuid(id) || (!step.empty() && step != "seal" && step != "consume"))
    return answer(404, "not found", "enrollment");
  if (query) return answer(400, "this route takes no query", "enrollment");
  if (step.empty()) {
    if (method != Method::get) return answer(405, "method not allowed", "enrollment");
    return reply(store_.enrollment(account, id, now_text));
  }
  if (method != Method::post) return answer(405, "method not allowed", "enrollment");
  if (step == "seal") {
    auto request = read_enrollment_seal(body);
    if (!request) return answer(400, request.error(), "enrollment");
    return reply(store_.seal_enrollment(account, id, request->package, now_text));
  }
  if (!body.empty()) return answer(400, "consuming an enrollment request takes no body", "enrollment");
  return reply(store_.consume_enrollment(account, id, now_text));
}

Reply Relay::changes_route(const std::string& account, Method method, std::string_view action,
                           std::optional<std::string_view> query, std::string_view body) {
  const auto bad = [](std::string_view detail) { return answer(400, changes_error_list(400, "invalid_request", detail), "changes"); };
  const auto not_allowed = answer(405, changes_error_list(405, "method_not_allowed", ""), "changes");
  const auto store_failed = answer(500, changes_error_list(500, "internal", "the relay's store failed"), "changes");
  if (action == "logout") {
    if (method != Method::post) return not_allowed;
    return answer(204, "", "changes");
  }
  if (action == "status") {
    if (method != Method::get) return not_allowed;
    auto parsed = parse_changes_query(query.value_or(""), false);
    if (!parsed) return bad("the status takes the query siteId=<32 hex digits>");
    auto status = store_.changes_status(account, parsed->site_id);
    if (!status) return store_failed;
    return answer(200, json::to_text(*status), "changes");
  }
  if (method == Method::get) {
    auto parsed = parse_changes_query(query.value_or(""), true);
    if (!parsed) return bad("a page takes the query siteId=<32 hex digits>&after=<version>[&limit=<1 to 4096>]");
    auto page = store_.changes_page(account, *parsed);
    if (!page) return store_failed;
    return answer(200, json::to_text(*page), "changes");
  }
  if (method != Method::post) return not_allowed;
  if (query) return bad("sending changes takes no query");
  auto push = read_changes_push(body);
  if (!push) return bad(push.error());
  auto stored = store_.push_changes(account, *push);
  if (!stored) return store_failed;
  return answer(200, json::to_text(*stored), "changes");
}

Reply Relay::sync_config(const std::string& account, const std::string& token, std::string_view host) {
  std::string base = base_url_;
  if (from_host_) {
    const bool plain_host = !host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
                                                 std::string_view::npos;
    if (!plain_host) return answer(400, "the request names no valid Host", "config");
    base = "https://" + std::string(host);
  }
  // With the change records served the record offers the token mode: the extension's database under
  // this relay, opened with the account's token.
  nlohmann::ordered_json record = {
      {"mode", serve_changes_ ? "token" : "replica"},
      {"databaseId", serve_changes_ ? nlohmann::ordered_json(base + "/db/" + account) : nlohmann::ordered_json()},
      {"token", serve_changes_ ? nlohmann::ordered_json(token) : nlohmann::ordered_json()},
      {"workspaceId", account},
      {"workspaceProjection", nullptr},
      {"workspaceKeyGrants", nlohmann::ordered_json::array()},
      {"e2eeWitness", {{"endpoint", base + "/witness/" + account}, {"accessToken", token}}},
  };
  return answer(200, record.dump(), "config");
}

}  // namespace sync_relay
