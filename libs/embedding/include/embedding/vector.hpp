#pragma once
// Single-precision vector helpers shared by clustering, identification and voiceprint matching.
#include <optional>
#include <span>
#include <vector>

namespace embedding {

// Divided by its Euclidean norm (square root of the float sum of squares) when that norm is non-zero and
// finite; otherwise an unchanged copy.
std::vector<float> l2_normalize(std::span<const float> v);

// Dot product over the product of the norms, clamped to [-1, 1]; none when the lengths differ or are 0,
// or when the product of the norms is exactly 0.
std::optional<float> cosine_similarity(std::span<const float> a, std::span<const float> b);

}  // namespace embedding
