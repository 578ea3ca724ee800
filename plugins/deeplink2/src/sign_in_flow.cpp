#include "deeplink2-plugin/sign_in_flow.hpp"

#include <async/clock.hpp>
#include <web-url/url.hpp>

#include <openssl/crypto.h>

namespace deeplink2_plugin {

bool is_valid_flow_state(std::string_view state) {
  if (state.size() < kMinFlowStateLength || state.size() > kMaxFlowStateLength) return false;
  for (char c : state) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (!unreserved) return false;
  }
  return true;
}

bool same_flow_state(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool carries_sign_in_tokens(const DeepLink& link) {
  const auto* auth = std::get_if<AuthCallbackSearch>(&link);
  return auth && (!auth->access_token.empty() || !auth->refresh_token.empty() || (auth->code && !auth->code->empty()));
}

std::optional<std::string> query_state(std::string_view query) {
  if (!web_url::is_query_text(query)) return std::nullopt;
  auto url = web_url::parse_url("local://callback?" + std::string(query));
  if (!url) return std::nullopt;
  std::optional<std::string> state;
  for (auto& [key, value] : web_url::query_pairs(*url)) {
    if (key != "state") continue;
    if (state) return std::nullopt;
    state = std::move(value);
  }
  return state;
}

void SignInFlow::begin(std::string state) {
  const auto now = async::Clock::global().now();
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
  expires_at_ = now + kSignInFlowLifetime;
}

void SignInFlow::end() {
  std::lock_guard lock(mutex_);
  state_.reset();
}

bool SignInFlow::live(async::TimePoint now) const { return state_ && now < expires_at_; }

SignInFlow::Admission SignInFlow::take(std::string_view state) {
  const auto now = async::Clock::global().now();
  std::lock_guard lock(mutex_);
  if (!live(now)) return Admission::none_waiting;
  if (!same_flow_state(*state_, state)) return Admission::other_state;
  state_.reset();
  return Admission::taken;
}

void SignInFlow::note_callback() {
  const auto now = async::Clock::global().now();
  std::lock_guard lock(mutex_);
  callback_at_ = now;
}

bool SignInFlow::take_callback() {
  const auto now = async::Clock::global().now();
  std::lock_guard lock(mutex_);
  const bool recent = callback_at_ && now < *callback_at_ + kSignInFlowLifetime;
  callback_at_.reset();
  return recent;
}

bool SignInFlow::waiting() const {
  const auto now = async::Clock::global().now();
  std::lock_guard lock(mutex_);
  return live(now);
}

}  // namespace deeplink2_plugin
