#include "db-plugin/enrollment_approval.hpp"

#include <api-client/client.hpp>
#include <boost/url/parse.hpp>
#include <e2ee/enrollment.hpp>
#include <e2ee/ids.hpp>
#include <http/http.hpp>
#include <json/json.hpp>
#include <nlohmann/json.hpp>
#include <remote-hosts/remote_hosts.hpp>

#include "db-plugin/sync_move.hpp"
#include "e2ee_secrets.hpp"

namespace db_plugin {
namespace {

constexpr std::string_view kEnrollments = "/sync/e2ee/device-enrollments";

constexpr const char* kNoRelay =
    "Enter your relay's address and account token in Settings > Sync before approving another computer.";
constexpr const char* kNoAccount = "Sign in to your account in Settings > Account before approving another computer.";

// The server as the sentences name it.
std::string server_name(const RelayAccess& relay) { return relay.account ? "your account's server" : "your relay"; }

std::string not_waiting(const RelayAccess& relay) {
  return "This request is no longer waiting at " + server_name(relay) +
         ": it was approved elsewhere, it expired, or it was never made. Ask the other computer to choose \"Use "
         "another computer\" again.";
}
constexpr const char* kDeclined = "The request was not approved on this computer, so the recovery key was not given.";
constexpr const char* kNotGiven = "The recovery key was not given";

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

// The host and port of a base URL, for sentences and the dialog.
std::string relay_host(std::string_view base) {
  auto url = boost::urls::parse_absolute_uri(base);
  return url ? std::string(url->encoded_host_and_port()) : std::string(base);
}

struct RelayAnswer {
  long status = 0;
  std::string body;
};

async::Task<E2eeResult<RelayAnswer>> relay_call(RelayAccess relay, http::Method method, std::string path,
                                                std::string body) {
  std::optional<std::string> sent;
  if (method == http::Method::post) sent = std::move(body);
  auto sending = send_to_sync_server(relay, method, std::move(path), std::move(sent));
  auto reply = co_await std::move(sending);
  if (!reply)
    co_return refused("Could not reach " + server_name(relay) + " at " + relay_host(relay.base) + ": " +
                      reply.error().to_string());
  if (reply->status == 401 && relay.account)
    co_return refused("Your account's server did not accept your sign-in. Sign in again, then approve the request.");
  if (reply->status == 401)
    co_return refused("Your relay did not accept the account token of Settings > Sync. Check the token the relay printed.");
  co_return RelayAnswer{reply->status, std::move(reply->body)};
}

std::unexpected<std::string> unexpected_status(const RelayAccess& relay, long status) {
  if (relay.account)
    return refused("Your account's server at " + relay_host(relay.base) + " answered with status " +
                   std::to_string(status) + ". Try again in a moment.");
  return refused("Your relay at " + relay_host(relay.base) + " answered with status " + std::to_string(status) +
                 ". Check that the relay is running and try again.");
}

// The public key of pending request `request_id`, as the relay lists it; none when it is not pending.
async::Task<E2eeResult<std::optional<std::string>>> pending_public_key(RelayAccess relay, std::string request_id) {
  auto listing = relay_call(relay, http::Method::get, std::string(kEnrollments) + "?status=pending", {});
  auto answer = co_await std::move(listing);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->status != 200) co_return unexpected_status(relay, answer->status);
  const auto list = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) {
    if (relay.account) co_return refused("Your account's server gave a list of requests that could not be read.");
    co_return refused("Your relay's list of requests could not be read. Check that the address is your sync relay.");
  }
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    const auto id = item.find("requestId");
    const auto key = item.find("publicKey");
    if (id == item.end() || key == item.end() || !id->is_string() || !key->is_string()) continue;
    if (id->get<std::string>() == request_id) co_return std::optional<std::string>(key->get<std::string>());
  }
  co_return std::optional<std::string>{};
}

}  // namespace

std::string enrollment_fingerprint(std::string_view public_key) { return std::string(public_key.substr(0, 8)); }

async::Task<E2eeResult<void>> seal_e2ee_recovery_key_for_device(std::shared_ptr<E2eeSecrets> secrets,
                                                                std::optional<RelayAccess> relay, AskApproval ask,
                                                                std::string account_user_id, std::string request_id) {
  auto account = e2ee::e2ee_account_id_parse(account_user_id);
  if (!account) co_return refused(std::move(account.error()));
  auto request = e2ee::e2ee_enrollment_request_id_parse(request_id);
  if (!request) co_return refused(std::move(request.error()));
  if (!relay) co_return refused(kNoRelay);
  if (relay->token.empty()) co_return refused(kNoAccount);
  // Checked before the relay is asked: a computer without the key has nothing to give.
  auto stored = co_await load_e2ee_identity(*secrets, *account);
  if (!stored) co_return refused(std::move(stored.error()));
  if (!*stored) co_return refused("E2EE recovery key is not configured");
  auto looking = pending_public_key(*relay, *request);
  auto public_key = co_await std::move(looking);
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  if (!*public_key) co_return refused(not_waiting(*relay));

  // Sealed before the user is asked, and sent only once approved: a request whose key is no device key
  // is refused without a dialog naming what the server put in its place.
  std::string sealed_body;
  {
    auto package = e2ee::e2ee_device_enrollment(**stored, **public_key, *account, *request);
    stored->reset();
    if (!package) co_return refused(package.error().to_string());
    sealed_body = R"({"package":)" + json::to_text(*package) + "}";
  }

  EnrollmentApproval approval{enrollment_fingerprint(**public_key), relay_host(relay->base), relay->account};
  auto asking = ask(std::move(approval));
  const auto answer = co_await std::move(asking);
  if (answer == host::QuestionAnswer::declined) co_return refused(kDeclined);
  // Nowhere to ask is the terminal's case: the window's dialog always reaches the user.
  if (answer != host::QuestionAnswer::approved)
    co_return refused(host::unconfirmed_text(answer, answer == host::QuestionAnswer::cannot_ask, kNotGiven));

  auto sealing = relay_call(*relay, http::Method::post, std::string(kEnrollments) + "/" + *request + "/seal",
                            std::move(sealed_body));
  auto sealed = co_await std::move(sealing);
  if (!sealed) co_return std::unexpected(std::move(sealed.error()));
  if (sealed->status == 404 || sealed->status == 409) co_return refused(not_waiting(*relay));
  if (sealed->status != 200) co_return unexpected_status(*relay, sealed->status);
  co_return E2eeResult<void>{};
}

async::Task<std::optional<RelayAccess>> app_relay_access(host::AppHandle app) {
  if (sync_through_account(app)) {
    std::string base = remote_hosts::remote_hosts()->cloud_api_base;
    while (base.ends_with('/')) base.pop_back();
    if (!remote_hosts::check_host_url(base)) co_return std::nullopt;
    // Signed out (or a session that does not read): the account's server is named, without a token.
    RelayAccess access{.base = std::move(base), .token = {}, .account = true};
    if (auto tokens = app.try_state<api_client::AccessTokenSource>(); tokens && *tokens) {
      auto token = (*tokens)();
      if (token && *token && http::is_safe_header_text(**token)) access.token = std::move(**token);
    }
    co_return access;
  }
  auto reading = app_user_relay(app);
  auto relay = co_await std::move(reading);
  co_return relay;
}

namespace {

// The dialog names the server and the code the other computer shows.
host::UserQuestion approval_question(const EnrollmentApproval& approval) {
  return {.title = "Give the recovery key to another computer?",
          .message = "A computer asked " + std::string(approval.account ? "your account's server" : "your relay") +
                     " (" + approval.relay +
                     ") for this account's recovery key. Approve only if that computer shows the code\n\n" +
                     approval.fingerprint + "\n\nWith the recovery key it can read everything you sync.",
          .confirm = "Approve",
          .decline = "Cancel"};
}

}  // namespace

AskApproval app_ask_approval(host::AppHandle app) {
  return [app](EnrollmentApproval approval) { return host::ask_the_user(app, approval_question(approval)); };
}

}  // namespace db_plugin
