#include <embedding/vector.hpp>

#include <algorithm>
#include <cmath>

namespace embedding {

std::vector<float> l2_normalize(std::span<const float> v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  const float norm = std::sqrt(sum);
  std::vector<float> out(v.begin(), v.end());
  if (norm != 0 && std::isfinite(norm)) {
    for (auto& x : out) x /= norm;
  }
  return out;
}

std::optional<float> cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  float dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  const float denominator = std::sqrt(aa) * std::sqrt(bb);
  if (denominator == 0) return std::nullopt;
  return std::clamp(dot / denominator, -1.0f, 1.0f);
}

}  // namespace embedding
