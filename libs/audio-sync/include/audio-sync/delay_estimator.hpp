#pragma once
// The lag between two equal-length windows by cross-correlation with the phase transform (GCC-PHAT):
// every bin of the cross-spectrum is whitened to unit magnitude, so the peak is sharp whatever the
// signals' colour. A positive lag means the observed window is later than the reference. Everything is
// allocated at creation; an estimate allocates nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct kiss_fftr_state;

namespace audio_sync {

struct DelayEstimate {
  std::int64_t lag = 0;
  float peak_ratio = 0;       // the peak over the mean of the other lags in range
  float distinctiveness = 0;  // the peak over the highest value at least four lags away
};

class DelayEstimator {
 public:
  // `window` ≥ 1 samples, `max_lag` < window.
  DelayEstimator(std::size_t window, std::size_t max_lag);

  // Nothing when a window has another length or there is no correlation peak (silent windows).
  std::optional<DelayEstimate> estimate(std::span<const float> reference, std::span<const float> observed);

  std::size_t transform_length() const { return n_; }

 private:
  struct Complex {
    float re, im;
  };
  void load(std::span<const float> signal, std::vector<float>& buffer) const;

  std::size_t window_, max_lag_, n_;
  std::vector<float> reference_, observed_, correlation_;
  std::vector<Complex> reference_spectrum_, observed_spectrum_, cross_;
  std::shared_ptr<kiss_fftr_state> forward_, inverse_;
};

}  // namespace audio_sync
