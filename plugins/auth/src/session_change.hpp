#pragma once
// A page is the sign-in client (it reads and writes the stored session), but the signed-in account
// changes only through the sign-in the user started in the browser (its callback, which the back end
// received: deeplink2's SignInFlow) or once the user confirmed the account outside the page. A new
// session of the same account (a refresh) needs neither.
#include <host/app_handle.hpp>
#include <host/user_question.hpp>

#include <expected>
#include <optional>
#include <string>

namespace auth_plugin {

// The account a stored session's text signs in as: the access token's "sub" when it is a JWT, else
// "user:" and the record's user id; none when the text is no session (no access token).
std::optional<std::string> session_account(const std::string& text);

// Nothing when a page's `set_item {key, value}` may be kept: `value` is no session, the key is no
// session key ("sb-…-auth-token"), the account is the stored session's, a sign-in callback came, or the
// user confirmed the account through `ask`. Else the sentence why the account did not change.
async::Task<std::expected<void, std::string>> check_session_change(host::AppHandle app, host::AskUser ask,
                                                                   std::string key, std::string value);

}  // namespace auth_plugin
