#include "db-plugin/relay_setup.hpp"

#include "relay_answers.hpp"

#include <algorithm>

#include <async/task.hpp>
#include <boost/url/parse.hpp>
#include <http/http.hpp>
#include <nlohmann/json.hpp>
#include <settings-plugin/document.hpp>
#include <settings-plugin/startup_snapshot.hpp>
#include <store2-plugin/secure_store.hpp>

#include "db-plugin/sync_move.hpp"

namespace db_plugin {
namespace {

constexpr const char* kScope = "sync";
constexpr const char* kTokenKey = "relay_token";
constexpr std::size_t kRelayAnswerLimit = 1024 * 1024;

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The token as entered, without white space.
std::string trimmed_token(std::string token) {
  std::erase_if(token, is_space);
  return token;
}

// The stored binding of the token to the address it was entered for; a value of another form (an earlier
// version's bare token, which was not bound to an address) reads as none.
struct Binding {
  std::string address;
  std::string token;
};

std::optional<Binding> read_binding(const std::string& stored) {
  const auto value = nlohmann::json::parse(stored, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  const auto address = value.find("address");
  const auto token = value.find("token");
  if (address == value.end() || token == value.end() || !address->is_string() || !token->is_string())
    return std::nullopt;
  Binding binding{address->get<std::string>(), token->get<std::string>()};
  if (binding.token.empty() || !http::is_safe_header_text(binding.token)) return std::nullopt;
  return binding;
}

async::Task<E2eeResult<std::optional<Binding>>> stored_binding(host::AppHandle app) {
  auto reading = store2_plugin::secure_store_read(app, store2_plugin::Origin::native, kScope, kTokenKey);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::optional<Binding>{};
  co_return read_binding(**stored);
}

// `sync.relay_url` of the settings as a relay address; none when absent or no relay address.
std::optional<std::string> settings_relay(const host::AppHandle& app) {
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) return std::nullopt;
  const auto settings = settings_plugin::read_settings_document(settings_plugin::settings_file_path(snapshot->base));
  if (!settings || !settings->is_object()) return std::nullopt;
  const auto sync = settings->find("sync");
  if (sync == settings->end() || !sync->is_object()) return std::nullopt;
  const auto address = sync->find("relay_url");
  if (address == sync->end() || !address->is_string()) return std::nullopt;
  return relay_base(address->get<std::string>());
}

std::optional<http::Method> relay_method(std::string_view name) {
  if (name == "GET") return http::Method::get;
  if (name == "POST") return http::Method::post;
  return std::nullopt;
}

// A "." or ".." segment, also written with "%2e": the transfer would resolve it above the relay's address.
bool dot_segment(std::string_view segment) {
  std::string plain;
  for (std::size_t at = 0; at < segment.size(); ++at) {
    if (segment[at] == '%' && segment.size() - at >= 3 && segment[at + 1] == '2' &&
        (segment[at + 2] == 'e' || segment[at + 2] == 'E')) {
      plain += '.';
      at += 2;
    } else {
      plain += segment[at];
    }
  }
  return plain == "." || plain == "..";
}

// One "/" and then printable ASCII without spaces and without dot segments: a path (and query) below the
// relay's address.
bool relay_path(std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//")) return false;
  if (!std::ranges::all_of(path, [](char c) { return c > 0x20 && c < 0x7f; })) return false;
  const auto route = path.substr(0, path.find_first_of("?#"));
  for (std::size_t start = 1; start <= route.size();) {
    const auto end = std::min(route.find('/', start), route.size());
    if (dot_segment(route.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// Another token for the relay set up here: the old one stops working for this computer.
host::UserQuestion token_question(const std::string& base) {
  return {.title = "Replace your relay's account token?",
          .message = "Brevanto was asked to replace the account token of your relay at " + base +
                     " with another one.\n\nReplace it only if you entered a new token in Settings > Sync yourself "
                     "just now: with a wrong token this computer stops syncing.",
          .confirm = "Replace the token",
          .decline = "Cancel"};
}

}  // namespace

std::optional<std::string> relay_base(std::string_view address) {
  std::string base(address);
  while (!base.empty() && is_space(base.back())) base.pop_back();
  base.erase(0, std::min(base.size(), base.find_first_not_of(" \t\r\n")));
  while (base.ends_with('/')) base.pop_back();
  auto url = boost::urls::parse_absolute_uri(base);
  if (!url || (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https) ||
      url->encoded_host().empty() || url->has_userinfo() || url->has_query() || url->has_fragment())
    return std::nullopt;
  return base;
}

bool on_relay(std::string_view base, std::string_view url) {
  if (!boost::urls::parse_absolute_uri(url)) return false;
  if (!url.starts_with(base)) return false;
  const auto rest = url.substr(base.size());
  return rest.empty() || rest.starts_with('/');
}

std::string without_token(std::string text, std::string_view token) {
  if (token.empty()) return text;
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) text.erase(at, token.size());
  return text;
}

async::Task<std::expected<http::Response, http::Error>> send_to_sync_server(RelayAccess server, http::Method method,
                                                                            std::string path,
                                                                            std::optional<std::string> body) {
  http::Request request{.method = method, .url = server.base + path};
  request.headers.push_back({"authorization", "Bearer " + server.token});
  if (body) {
    request.headers.push_back({"content-type", "application/json"});
    request.body = std::move(*body);
  }
  request.limits.connect_timeout = std::chrono::seconds(10);
  request.limits.idle_timeout = std::chrono::seconds(15);
  request.limits.total_timeout = std::chrono::seconds(30);
  request.limits.max_response_bytes = kRelayAnswerLimit;
  auto sending = http::send(std::move(request));
  co_return co_await std::move(sending);
}

async::Task<E2eeResult<std::optional<std::string>>> stored_relay_address(host::AppHandle app) {
  auto reading = stored_binding(app);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::optional<std::string>{};
  co_return std::optional<std::string>((*stored)->address);
}

async::Task<E2eeResult<RelaySetup>> set_up_relay(host::AppHandle app, std::string address, std::string token) {
  const auto base = relay_base(address);
  if (!base) co_return refused(kRelayAddressInvalid);
  auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
  if (!snapshot) co_return refused("The relay cannot be kept: the app's folders are not known yet.");
  auto typed = trimmed_token(std::move(token));
  if (!http::is_safe_header_text(typed)) co_return refused(kRelayTokenMissing);
  auto reading = stored_binding(app);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // Only the token entered for this very address stays with it.
  if (typed.empty() && (!*stored || (*stored)->address != *base)) co_return refused(kRelayTokenMissing);
  // The first relay, another address than the relay set up here, or another token for it: where sync
  // goes, or whether it works, is the user's step, never the page's alone.
  const bool first = !*stored;
  const bool moved = *stored && (*stored)->address != *base;
  const bool new_token = *stored && !moved && !typed.empty() && typed != (*stored)->token;
  if (first || moved) {
    SyncMove move{first ? std::string() : "your relay at " + (*stored)->address, "the relay at " + *base};
    auto confirming = confirm_sync_move(host::app_ask_user(app), host::asks_in_terminal(app), std::move(move));
    auto confirmed = co_await std::move(confirming);
    if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
  } else if (new_token) {
    auto confirming = host::confirm_with_user(app, token_question(*base),
                                              "The token of your relay at " + *base + " was not replaced");
    auto confirmed = co_await std::move(confirming);
    if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
  }
  if (!typed.empty()) {
    const std::string binding = nlohmann::json{{"address", *base}, {"token", typed}}.dump();
    auto writing = store2_plugin::secure_store_access(app, store2_plugin::Origin::native, kScope, kTokenKey, binding);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  // Named, not temporaries in the awaiting statement (g++ 12).
  settings_plugin::StartupSnapshot settings = *snapshot;
  std::string section = "sync";
  std::string member = "relay_url";
  nlohmann::json value = *base;
  auto kept = co_await settings_plugin::set_settings_member(std::move(settings), std::move(section), std::move(member),
                                                            std::move(value));
  if (!kept) co_return refused("The relay's address was not kept: " + kept.error().to_string());
  co_return RelaySetup{*base, true};
}

async::Task<E2eeResult<RelaySetup>> get_relay_setup(host::AppHandle app) {
  const auto base = settings_relay(app);
  if (!base) co_return RelaySetup{};
  auto reading = stored_binding(app);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return RelaySetup{*base, *stored && (*stored)->address == *base};
}

async::Task<std::optional<RelayAccess>> app_user_relay(host::AppHandle app) {
  auto base = settings_relay(app);
  if (!base) co_return std::nullopt;
  auto reading = stored_binding(app);
  auto stored = co_await std::move(reading);
  if (!stored || !*stored || (*stored)->address != *base) co_return std::nullopt;
  co_return RelayAccess{std::move(*base), std::move((*stored)->token)};
}

async::Task<std::optional<std::string>> relay_token_for(host::AppHandle app, std::string url) {
  auto reading = app_user_relay(app);
  auto relay = co_await std::move(reading);
  if (!relay || !on_relay(relay->base, url)) co_return std::nullopt;
  co_return std::move(relay->token);
}

async::Task<E2eeResult<RelayReply>> relay_request(host::AppHandle app, std::string method, std::string path,
                                                  std::optional<std::string> body) {
  const auto verb = relay_method(method);
  if (!verb) co_return refused("The relay is asked only with GET or POST.");
  if (!relay_path(path)) co_return refused("A relay request names a path below the relay's address, beginning with \"/\".");
  const auto route = page_relay_route(method, path);
  if (!route) co_return refused(route.error());
  auto reading = app_user_relay(app);
  auto relay = co_await std::move(reading);
  if (!relay) co_return refused(kNoRelaySetUp);
  auto sending = send_to_sync_server(*relay, *verb, std::move(path), std::move(body));
  auto reply = co_await std::move(sending);
  if (!reply) {
    const auto host = boost::urls::parse_absolute_uri(relay->base);
    const std::string named = host ? std::string(host->encoded_host_and_port()) : relay->base;
    if (reply.error().kind == http::Error::Kind::too_large)
      co_return refused("The relay's answer is larger than 1 MiB, so it was not read.");
    co_return refused(without_token("Could not reach your relay at " + named + ": " + reply.error().to_string(),
                                    relay->token));
  }
  const auto status = static_cast<std::uint32_t>(reply->status);
  auto answer = page_relay_answer(*route, status, reply->body);
  if (!answer) co_return refused(std::move(answer.error()));
  co_return RelayReply{status, without_token(std::move(*answer), relay->token)};
}

}  // namespace db_plugin
