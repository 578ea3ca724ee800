#include "deeplink2-plugin/intake.hpp"

#include "deeplink2-plugin/events.hpp"
#include "deeplink2-plugin/pending.hpp"
#include "deeplink2-plugin/share_open.hpp"
#include "deeplink2-plugin/sign_in_flow.hpp"

#include <base/log.hpp>
#include <host/stock.hpp>
#include <web-url/url.hpp>

#include <nlohmann/json.hpp>

namespace deeplink2_plugin {

namespace {

constexpr std::string_view kTarget = "deeplink2";

// A link with sign-in tokens is taken only by the flow the app started and waits for, with its state.
bool admitted(const host::AppHandle& app, const DeepLink& link, const std::string& logged) {
  if (!carries_sign_in_tokens(link)) return true;
  const auto& state = std::get<AuthCallbackSearch>(link).state;
  const auto admission = app.state<SignInFlow>().take(state.value_or(""));
  if (admission == SignInFlow::Admission::taken) {
    if (std::holds_alternative<AuthCallbackSearch>(link)) app.state<SignInFlow>().note_callback();
    return true;
  }
  base::log::warn(kTarget, "deeplink_tokens_refused",
                  {{"url", logged},
                   {"reason", admission == SignInFlow::Admission::none_waiting ? "no sign-in is waiting"
                                                                               : "not the state of the waiting sign-in"}});
  return false;
}

}  // namespace

std::string loggable_url(std::string_view text) {
  auto url = web_url::parse_url(text);
  if (!url) return "[invalid_url]";
  return std::string(url->scheme()) + "://" + web_url::url_host(*url) + std::string(url->encoded_path());
}

void handle_deep_link_url(const host::AppHandle& app, std::string_view url, bool queue) {
  const auto logged = loggable_url(url);
  base::log::info(kTarget, "deeplink_received", {{"url", logged}});
  auto incoming = parse_incoming_link(url);
  if (const auto* error = std::get_if<LinkParseError>(&incoming)) {
    base::log::debug(kTarget, "deeplink_parse_failed", {{"error", error->debug_text()}, {"url", logged}});
    return;
  }
  if (auto* request = std::get_if<ShareOpenRequest>(&incoming)) {
    auto pending_id = app.state<PendingShareOpens>().push(std::move(*request));
    if (!pending_id) {
      base::log::error(kTarget, "pending_share_open_queue_unavailable");
      return;
    }
    base::log::info(kTarget, "deeplink_parsed", {{"path", "/share/open"}});
    if (!queue) emit_logged(app, kShareOpenPendingEvent, ShareOpenPendingEvent{std::move(*pending_id)});
    return;
  }
  auto& link = std::get<DeepLink>(incoming);
  if (!admitted(app, link, logged)) return;
  base::log::info(kTarget, "deeplink_parsed", {{"path", kind_path(link)}});
  if (!queue) {
    emit_logged(app, kDeepLinkEvent, link);
    return;
  }
  if (!app.state<PendingDeepLinks>().push(std::move(link)))
    base::log::error(kTarget, "pending_deep_link_queue_unavailable");
}

void handle_launch_links(const host::AppHandle& app) {
  auto component = app.try_state<host::stock::DeepLink>();
  if (!component) {
    base::log::error(kTarget, "deeplink_current_read_failed", {{"error", "the deep-link plugin is not registered"}});
    return;
  }
  for (const auto& url : component->launch_urls()) handle_deep_link_url(app, url, true);
}

void handle_new_links(const host::AppHandle& app, const std::string& payload) {
  auto urls = nlohmann::json::parse(payload, nullptr, false);
  if (!urls.is_array()) return;
  for (const auto& url : urls)
    if (!url.is_string() || !web_url::parse_url(url.get_ref<const std::string&>())) return;
  for (const auto& url : urls) handle_deep_link_url(app, url.get_ref<const std::string&>(), false);
}

}  // namespace deeplink2_plugin
