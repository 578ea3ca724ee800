#pragma once
// Moves the paused clock on in steps until a blocking call on another thread returns; gives the time
// it took on the clock. The call may take its deadline at any point, so time is not moved in one jump.
#include <chrono>
#include <future>

#include <async/clock.hpp>

namespace audio_actual::testing {

template <class T>
std::chrono::milliseconds advance_until_ready(std::future<T>& future, std::chrono::milliseconds step,
                                              std::chrono::milliseconds give_up = std::chrono::minutes(1)) {
  std::chrono::milliseconds advanced{0};
  while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready && advanced < give_up) {
    async::Clock::global().advance(step);
    advanced += step;
  }
  return advanced;
}

}  // namespace audio_actual::testing
