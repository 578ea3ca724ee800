#pragma once
// Trial captures off the runtime's workers: each runs on the blocking pool, one at a time, and a check
// that arrives while a check of the same permission probes shares that probe's outcome instead of
// opening the device again.
#include <async/mutex.hpp>
#include <async/once_cell.hpp>

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace permissions_plugin {

using ProbeOutcome = std::expected<void, std::string>;

class ProbeQueue {
 public:
  enum class Device { microphone, system_audio };

  // Runs `probe` after the probes before it; shared with a running check of the same device.
  async::Task<ProbeOutcome> check(Device device, std::function<ProbeOutcome()> probe);
  // Runs `probe` after the probes before it, on its own.
  async::Task<ProbeOutcome> run(std::function<ProbeOutcome()> probe);

 private:
  struct Shared {
    async::OnceCell<ProbeOutcome> outcome;
  };
  struct State {
    async::Mutex turn;
    std::mutex mutex;
    std::array<std::shared_ptr<Shared>, 2> running;  // guarded by mutex
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();  // copies share it
};

}  // namespace permissions_plugin
