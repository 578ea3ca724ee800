#pragma once
// The page the loopback callback server answers the browser with: a title, a message and, for most
// outcomes, a button back into the app through its own scheme, which a script clicks at once (after a
// sign-in that returned an authorization code, the button carries the code and state).
//
// The page is self-contained: its styles are inline and it loads nothing, so the code it carries never
// meets a third-party script. `kCallbackPageHeaders` lets through only that style and the click script.
#include "deeplink2-plugin/links.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace deeplink2_plugin {

struct CallbackOutcome {
  std::string title;
  std::string message;
  bool show_button = false;
  bool operator==(const CallbackOutcome&) const = default;
};

// What a request that named no link gets.
CallbackOutcome callback_failure_outcome();

CallbackOutcome select_callback_outcome(const DeepLink& link);

// Where the button leads: "<scheme>://auth/callback?code=…&state=…" when a sign-in returned a code
// (trimmed, form-encoded; state only when not blank) and no tokens, else "<scheme>://focus" (also when
// the scheme makes no valid URL).
std::string callback_button_target(std::string_view scheme, const std::optional<DeepLink>& link);

std::string serve_callback_page(std::string_view scheme, bool show_button, std::string_view title,
                                std::string_view message, const std::optional<DeepLink>& link);

// The response headers besides the content type: Content-Security-Policy (nothing loaded, the inline
// style and the click script by their hashes), Referrer-Policy no-referrer, Cache-Control no-store.
const std::vector<std::pair<std::string, std::string>>& callback_page_headers();

}  // namespace deeplink2_plugin
