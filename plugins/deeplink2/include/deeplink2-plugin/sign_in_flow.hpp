#pragma once
// The browser flow the app has started and waits for (managed state). `start_callback_server` begins
// one with the flow's state: a random text the front end sends to the provider with the redirect, and
// which comes back in the query of the flow's result. The callback server accepts only the callback
// that carries it; a link of the app's scheme that carries sign-in tokens is taken only while a flow
// waits, only with that state, and only once. A flow ends when the next one begins, on
// `stop_callback_server`, once a link has used it, or 600 s after it began (on async::Clock).
#include "deeplink2-plugin/links.hpp"

#include <async/core.hpp>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace deeplink2_plugin {

inline constexpr std::chrono::seconds kSignInFlowLifetime{600};
inline constexpr std::size_t kMinFlowStateLength = 16;
inline constexpr std::size_t kMaxFlowStateLength = 512;
// The error of a state that cannot bind a flow.
inline constexpr std::string_view kBadFlowState =
    "state must be 16 to 512 characters, each a letter, a digit, \"-\", \".\", \"_\" or \"~\"";

// 16 to 512 characters of A-Z a-z 0-9 - . _ ~: enough to be unguessable when random, and a text that
// URLs carry as it stands.
bool is_valid_flow_state(std::string_view state);

// Equal texts, compared in a time that does not tell where they differ.
bool same_flow_state(std::string_view a, std::string_view b);

// An "/auth/callback" link with an access token, a refresh token or a code.
bool carries_sign_in_tokens(const DeepLink& link);

// The decoded value of the query's one "state" pair; none when it has none, several, or the query is
// no query text.
std::optional<std::string> query_state(std::string_view query);

class SignInFlow {
 public:
  enum class Admission { taken, none_waiting, other_state };

  // The flow with `state` now waits (replacing any other).
  void begin(std::string state);
  void end();
  // Whether a link that carries `state` is the one the waiting flow expects; once taken, the flow ends.
  Admission take(std::string_view state);
  bool waiting() const;
  // A sign-in callback with tokens, taken for the waiting flow, came to the back end (the callback
  // server or a link of the app's scheme): the sign-in the user started in the browser finished there.
  void note_callback();
  // Whether such a callback came within kSignInFlowLifetime and was not taken yet; taken by this call.
  // The auth plugin keeps a session of a new account without asking only after one.
  bool take_callback();

 private:
  bool live(async::TimePoint now) const;  // with mutex_ held
  mutable std::mutex mutex_;
  std::optional<std::string> state_;
  async::TimePoint expires_at_{};
  std::optional<async::TimePoint> callback_at_;
};

}  // namespace deeplink2_plugin
