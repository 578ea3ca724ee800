#include "session_change.hpp"

#include <async/task.hpp>
#include <auth-session/claims.hpp>
#include <auth-session/auth_store.hpp>
#include <deeplink2-plugin/sign_in_flow.hpp>
#include <nlohmann/json.hpp>

namespace auth_plugin {
namespace {

std::string text_member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_session_key(const std::string& key) { return key.starts_with("sb-") && key.ends_with("-auth-token"); }

// Who the session names, as the question shows it.
std::string shown_account(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  std::string email;
  std::string id;
  if (value.is_object() && value.contains("user") && value["user"].is_object()) {
    email = text_member(value["user"], "email");
    id = text_member(value["user"], "id");
  }
  if (auto claims = auth_session::decode_claims(text_member(value.is_object() ? value : nlohmann::json::object(), "access_token"))) {
    if (email.empty() && claims->email) email = *claims->email;
    if (id.empty()) id = claims->sub;
  }
  if (email.empty() && id.empty()) return "an account it does not name";
  if (email.empty()) return "the account " + id.substr(0, 80);
  return email.substr(0, 120) + (id.empty() ? "" : " (account " + id.substr(0, 80) + ")");
}

}  // namespace

std::optional<std::string> session_account(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto token = text_member(value, "access_token");
  if (token.empty()) return std::nullopt;
  if (auto claims = auth_session::decode_claims(token); claims && !claims->sub.empty()) return "sub:" + claims->sub;
  if (value.contains("user") && value["user"].is_object()) {
    if (auto id = text_member(value["user"], "id"); !id.empty()) return "user:" + id;
  }
  return std::string("unknown");
}

async::Task<std::expected<void, std::string>> check_session_change(host::AppHandle app, host::AskUser ask,
                                                                   std::string key, std::string value) {
  if (!is_session_key(key)) co_return std::expected<void, std::string>{};
  const auto account = session_account(value);
  if (!account) co_return std::expected<void, std::string>{};
  const auto stored = app.state<auth_session::AuthStore>().get(key);
  const auto stored_account = stored ? session_account(*stored) : std::nullopt;
  if (stored_account && *stored_account != "unknown" && *stored_account == *account) co_return std::expected<void, std::string>{};
  if (auto flow = app.try_state<deeplink2_plugin::SignInFlow>(); flow && flow->take_callback())
    co_return std::expected<void, std::string>{};
  const std::string who = shown_account(value);
  host::UserQuestion question{
      .title = "Sign in to another account?",
      .message = "A page of Brevanto asks to sign this computer in as " + who +
                 ". Your calendars, connections and sync through your account would then use that account. "
                 "Confirm only if you just signed in yourself.",
      .confirm = "Sign in",
      .decline = "Don't sign in"};
  auto asking = ask(std::move(question));
  const auto answer = co_await std::move(asking);
  if (answer == host::QuestionAnswer::approved) co_return std::expected<void, std::string>{};
  co_return std::unexpected(
      host::unconfirmed_text(answer, host::asks_in_terminal(app), "The signed-in account was not changed to " + who));
}

}  // namespace auth_plugin
