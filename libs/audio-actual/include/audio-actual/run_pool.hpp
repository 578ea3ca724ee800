#pragma once
// Sample buffers going back from the reader of a queue of runs to the thread that fills the next ones, so
// that runs at a steady rate allocate nothing. It keeps a few (more are let go of); any thread may use it.
#include <cstddef>
#include <mutex>
#include <vector>

namespace audio_actual {

class RunPool {
 public:
  static constexpr std::size_t kKept = 64;

  // An empty buffer, with the storage of one given back when there is one.
  std::vector<float> take();
  void give_back(std::vector<float> samples);

 private:
  std::mutex mutex_;
  std::vector<std::vector<float>> free_;
};

}  // namespace audio_actual
