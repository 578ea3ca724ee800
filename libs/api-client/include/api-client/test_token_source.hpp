#pragma once
// For tests of the commands that read the managed AccessTokenSource: a source that answers whatever
// the test last set, from any thread.
//
//   api_client::TestTokenSource tokens;
//   app.handle().manage(tokens.source());
//   tokens.set(std::optional<std::string>("tok"));
#include <memory>
#include <mutex>

#include "api-client/client.hpp"

namespace api_client {

class TestTokenSource {
 public:
  using Token = std::expected<std::optional<std::string>, std::string>;

  void set(Token token) {
    std::lock_guard lock(state_->mutex);
    state_->token = std::move(token);
  }
  AccessTokenSource source() const {
    return [state = state_] {
      std::lock_guard lock(state->mutex);
      return state->token;
    };
  }

 private:
  struct State {
    std::mutex mutex;
    Token token = std::optional<std::string>();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace api_client
