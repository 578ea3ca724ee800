#pragma once
// Collects what the recorder and the preview send on the updates channel, from any thread.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dictation-plugin/preview.hpp"

namespace dictation {

class UpdatesProbe {
 public:
  UpdateSender sender() {
    return [state = state_](std::string text) {
      std::lock_guard lock(state->mutex);
      state->messages.push_back(std::move(text));
      return true;
    };
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> messages;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace dictation
