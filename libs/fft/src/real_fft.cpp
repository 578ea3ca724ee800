// The real transform as a 256-point complex transform of the sample pairs z[n] = x[2n] + i x[2n + 1],
// split afterwards into the spectrum of the real signal. The complex transform views its input as a
// 16 x 16 matrix (z[16 r + c] in row r, column c): 16-point transforms down the columns, a twiddle per
// element, a transpose, and 16-point transforms down the columns again, which leaves the result in
// natural order. Every step works on eight columns at once: one AVX register, or two SSE registers on
// a processor without AVX2 (both built, one chosen when the program loads; see lanes.hpp).
#include <fft/real_fft.hpp>

#include <fft/lanes.hpp>

#include "kernels.hpp"

#include <cmath>
#include <numbers>

namespace fft {
namespace {

#pragma GCC diagnostic ignored "-Wpsabi"

constexpr std::size_t kPairs = kRealFftSize / 2;  // length of the complex transform
constexpr std::size_t kSide = 16;                 // its matrix is kSide x kSide

#define FFT_INLINE [[gnu::always_inline]] inline

FFT_INLINE Lanes reversed(Lanes v) { return __builtin_shuffle(v, LaneIndex{7, 6, 5, 4, 3, 2, 1, 0}); }

// Sixteen lanes: one AVX-512 register, used by the 16-point transforms where the processor has them.
typedef float Lanes16 __attribute__((vector_size(64)));

template <class V>
FFT_INLINE V load_as(const float* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
FFT_INLINE void store_as(float* p, V v) {
  __builtin_memcpy(p, &v, sizeof v);
}

template <class V>
struct Complex {
  V re, im;
};
using Cx = Complex<Lanes>;
template <class V>
FFT_INLINE Complex<V> add(Complex<V> a, Complex<V> b) {
  return {a.re + b.re, a.im + b.im};
}
template <class V>
FFT_INLINE Complex<V> sub(Complex<V> a, Complex<V> b) {
  return {a.re - b.re, a.im - b.im};
}
// a (c + i s)
template <class V, class S>
FFT_INLINE Complex<V> mul(Complex<V> a, S c, S s) {
  return {a.re * c - a.im * s, a.re * s + a.im * c};
}

struct Tables {
  float w16_re[kSide], w16_im[kSide];  // e^(-2 pi i e / 16), e = 0..15
  alignas(32) float w256_re[kPairs], w256_im[kPairs];  // row k, column c: e^(-2 pi i c k / 256)
  alignas(32) float w512_re[kPairs], w512_im[kPairs];  // e^(-2 pi i k / 512), k = 0..255
  Tables() {
    auto set = [](float& re, float& im, double e, double n) {
      const double angle = -2 * std::numbers::pi * e / n;
      re = static_cast<float>(std::cos(angle));
      im = static_cast<float>(std::sin(angle));
    };
    for (std::size_t e = 0; e < kSide; ++e) set(w16_re[e], w16_im[e], static_cast<double>(e), 16);
    for (std::size_t k = 0; k < kSide; ++k)
      for (std::size_t c = 0; c < kSide; ++c)
        set(w256_re[k * kSide + c], w256_im[k * kSide + c], static_cast<double>(c * k), 256);
    for (std::size_t k = 0; k < kPairs; ++k) set(w512_re[k], w512_im[k], static_cast<double>(k), 512);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// In place: x0..x3 become their 4-point transform.
template <class V>
FFT_INLINE void dft4(Complex<V>& x0, Complex<V>& x1, Complex<V>& x2, Complex<V>& x3) {
  const Complex<V> t0 = add(x0, x2), t1 = sub(x0, x2), t2 = add(x1, x3), t3 = sub(x1, x3);
  x0 = add(t0, t2);
  x2 = sub(t0, t2);
  x1 = {t1.re + t3.im, t1.im - t3.re};  // t1 - i t3
  x3 = {t1.re - t3.im, t1.im + t3.re};  // t1 + i t3
}

// The 16-point transform down as many columns of the matrix as V has lanes (rows kSide floats apart):
// output row k is the sum over input rows r of row r times e^(-2 pi i r k / 16), times the twiddles' row
// k when Twiddled. As 4 x 4: r = 4 r1 + r2, k = k1 + 4 k2. The output may be the input.
template <class V, bool Twiddled>
FFT_INLINE void dft16_columns(const float* in_re, const float* in_im, float* out_re, float* out_im, const Tables& t,
                              const float* tw_re, const float* tw_im) {
  Complex<V> x[kSide];
#pragma GCC unroll 16
  for (std::size_t r = 0; r < kSide; ++r) x[r] = {load_as<V>(in_re + kSide * r), load_as<V>(in_im + kSide * r)};
  // Over r1: x[4 k1 + r2] becomes the transform of rows r2, 4 + r2, 8 + r2, 12 + r2.
#pragma GCC unroll 4
  for (std::size_t r2 = 0; r2 < 4; ++r2) dft4(x[r2], x[4 + r2], x[8 + r2], x[12 + r2]);
#pragma GCC unroll 4
  for (std::size_t k1 = 1; k1 < 4; ++k1) {
#pragma GCC unroll 4
    for (std::size_t r2 = 1; r2 < 4; ++r2) x[4 * k1 + r2] = mul(x[4 * k1 + r2], t.w16_re[r2 * k1], t.w16_im[r2 * k1]);
  }
  // Over r2: x[4 k1 + k2] becomes output row k1 + 4 k2.
#pragma GCC unroll 4
  for (std::size_t k1 = 0; k1 < 4; ++k1) dft4(x[4 * k1], x[4 * k1 + 1], x[4 * k1 + 2], x[4 * k1 + 3]);
#pragma GCC unroll 4
  for (std::size_t k1 = 0; k1 < 4; ++k1) {
#pragma GCC unroll 4
    for (std::size_t k2 = 0; k2 < 4; ++k2) {
      const std::size_t row = kSide * (k1 + 4 * k2);
      Complex<V> y = x[4 * k1 + k2];
      if constexpr (Twiddled) y = mul(y, load_as<V>(tw_re + row), load_as<V>(tw_im + row));
      store_as(out_re + row, y.re);
      store_as(out_im + row, y.im);
    }
  }
}

// All sixteen columns: in one pass of sixteen lanes, or two of eight.
template <bool Wide, bool Twiddled>
FFT_INLINE void dft16_all_columns(const float* in_re, const float* in_im, float* out_re, float* out_im, const Tables& t) {
  if constexpr (Wide) {
    dft16_columns<Lanes16, Twiddled>(in_re, in_im, out_re, out_im, t, t.w256_re, t.w256_im);
  } else {
    dft16_columns<Lanes, Twiddled>(in_re, in_im, out_re, out_im, t, t.w256_re, t.w256_im);
    dft16_columns<Lanes, Twiddled>(in_re + 8, in_im + 8, out_re + 8, out_im + 8, t, t.w256_re + 8, t.w256_im + 8);
  }
}

// out = the transpose of the 8 x 8 block at `in` (rows `kSide` floats apart), stored at `out`.
FFT_INLINE void transpose8(const float* in, float* out) {
  Lanes r[8], t[8], u[8];
#pragma GCC unroll 8
  for (std::size_t i = 0; i < 8; ++i) r[i] = load_lanes(in + kSide * i);
#pragma GCC unroll 4
  for (std::size_t i = 0; i < 8; i += 2) {
    t[i] = __builtin_shuffle(r[i], r[i + 1], LaneIndex{0, 8, 1, 9, 4, 12, 5, 13});
    t[i + 1] = __builtin_shuffle(r[i], r[i + 1], LaneIndex{2, 10, 3, 11, 6, 14, 7, 15});
  }
#pragma GCC unroll 2
  for (std::size_t i = 0; i < 8; i += 4) {
    u[i] = __builtin_shuffle(t[i], t[i + 2], LaneIndex{0, 1, 8, 9, 4, 5, 12, 13});
    u[i + 1] = __builtin_shuffle(t[i], t[i + 2], LaneIndex{2, 3, 10, 11, 6, 7, 14, 15});
    u[i + 2] = __builtin_shuffle(t[i + 1], t[i + 3], LaneIndex{0, 1, 8, 9, 4, 5, 12, 13});
    u[i + 3] = __builtin_shuffle(t[i + 1], t[i + 3], LaneIndex{2, 3, 10, 11, 6, 7, 14, 15});
  }
#pragma GCC unroll 4
  for (std::size_t i = 0; i < 4; ++i) {
    store_lanes(out + kSide * i, __builtin_shuffle(u[i], u[i + 4], LaneIndex{0, 1, 2, 3, 8, 9, 10, 11}));
    store_lanes(out + kSide * (i + 4), __builtin_shuffle(u[i], u[i + 4], LaneIndex{4, 5, 6, 7, 12, 13, 14, 15}));
  }
}

// out = the transpose of the 16 x 16 matrix in.
FFT_INLINE void transpose(const float* in, float* out) {
  transpose8(in, out);
  transpose8(in + 8, out + 8 * kSide);
  transpose8(in + 8 * kSide, out + 8);
  transpose8(in + 8 * kSide + 8, out + 8 * kSide + 8);
}

// The forward 256-point complex transform, natural order in and out (in place).
template <bool Wide>
FFT_INLINE void fft256(float* re, float* im, const Tables& t) {
  alignas(64) float twiddled_re[kPairs], twiddled_im[kPairs];
  dft16_all_columns<Wide, true>(re, im, twiddled_re, twiddled_im, t);
  transpose(twiddled_re, re);
  transpose(twiddled_im, im);
  dft16_all_columns<Wide, false>(re, im, re, im, t);
}

template <bool Wide>
FFT_INLINE void forward(const float* x, float* out_re, float* out_im, const Tables& t) {
  // One more place for Z[256] = Z[0], which the split reads for bin 0.
  alignas(32) float zr[kPairs + 8], zi[kPairs + 8];
  for (std::size_t n = 0; n < kPairs; n += 8) {
    const Lanes a = load_lanes(x + 2 * n), b = load_lanes(x + 2 * n + 8);
    store_lanes(zr + n, __builtin_shuffle(a, b, LaneIndex{0, 2, 4, 6, 8, 10, 12, 14}));
    store_lanes(zi + n, __builtin_shuffle(a, b, LaneIndex{1, 3, 5, 7, 9, 11, 13, 15}));
  }
  fft256<Wide>(zr, zi, t);
  zr[kPairs] = zr[0];
  zi[kPairs] = zi[0];
  // X[k] = E[k] + W^k O[k]: E and O the transforms of the even and odd samples, E[k] = (Z[k] + conj
  // Z[256 - k]) / 2, O[k] = (Z[k] - conj Z[256 - k]) / 2i; and X[256 - k] = conj(E[k] - W^k O[k]). So
  // bins k and 256 - k come from one pass over k = 0..127 (bin 128 is conj Z[128]).
  const Lanes half = broadcast_lanes(0.5f);
  for (std::size_t k = 0; k < kPairs / 2; k += 8) {
    const Cx a{load_lanes(zr + k), load_lanes(zi + k)};
    const Cx b{reversed(load_lanes(zr + kPairs - 7 - k)), -reversed(load_lanes(zi + kPairs - 7 - k))};
    const Cx even{(a.re + b.re) * half, (a.im + b.im) * half};
    const Cx d = sub(a, b);
    const Cx odd{d.im * half, -d.re * half};
    const Cx turned = mul(odd, load_lanes(t.w512_re + k), load_lanes(t.w512_im + k));
    store_lanes(out_re + k, even.re + turned.re);
    store_lanes(out_im + k, even.im + turned.im);
    store_lanes(out_re + kPairs - 7 - k, reversed(even.re - turned.re));
    store_lanes(out_im + kPairs - 7 - k, reversed(turned.im - even.im));
  }
  out_re[kPairs / 2] = zr[kPairs / 2];
  out_im[kPairs / 2] = -zi[kPairs / 2];
  out_im[0] = 0;
  out_im[kPairs] = 0;
}

template <bool Wide>
FFT_INLINE void inverse(const float* in_re, const float* in_im, float* x, const Tables& t) {
  // Z'[k] = (X[k] + conj X[256 - k]) + i (X[k] - conj X[256 - k]) W^-k, twice the pair transform; its
  // inverse is taken as the conjugate of the forward transform of its conjugate.
  alignas(32) float zr[kPairs], zi[kPairs];
  for (std::size_t k = 0; k < kPairs; k += 8) {
    const Cx a{load_lanes(in_re + k), load_lanes(in_im + k)};
    const Cx b{reversed(load_lanes(in_re + kPairs - 7 - k)), -reversed(load_lanes(in_im + kPairs - 7 - k))};
    const Cx even = add(a, b);
    const Cx odd = mul(sub(a, b), load_lanes(t.w512_re + k), -load_lanes(t.w512_im + k));
    store_lanes(zr + k, even.re - odd.im);
    store_lanes(zi + k, -(even.im + odd.re));
  }
  // Bins 0 and 256 by their real parts only.
  zr[0] = in_re[0] + in_re[kPairs];
  zi[0] = -(in_re[0] - in_re[kPairs]);
  fft256<Wide>(zr, zi, t);
  for (std::size_t n = 0; n < kPairs; n += 8) {
    const Lanes re = load_lanes(zr + n), im = -load_lanes(zi + n);
    store_lanes(x + 2 * n, __builtin_shuffle(re, im, LaneIndex{0, 8, 1, 9, 2, 10, 3, 11}));
    store_lanes(x + 2 * n + 8, __builtin_shuffle(re, im, LaneIndex{4, 12, 5, 13, 6, 14, 7, 15}));
  }
}

// Each transform built three times: for AVX-512 (sixteen-lane column passes), for AVX2 and for the
// baseline processor; the first the processor has is used. All three give the same results.
struct Kernels {
  void (*forward)(const float*, float*, float*, const Tables&);
  void (*inverse)(const float*, const float*, float*, const Tables&);
};

__attribute__((target("avx512f"))) void forward_avx512(const float* x, float* re, float* im, const Tables& t) {
  forward<true>(x, re, im, t);
}
__attribute__((target("avx512f"))) void inverse_avx512(const float* re, const float* im, float* x, const Tables& t) {
  inverse<true>(re, im, x, t);
}
__attribute__((target("avx2"))) void forward_avx2(const float* x, float* re, float* im, const Tables& t) {
  forward<false>(x, re, im, t);
}
__attribute__((target("avx2"))) void inverse_avx2(const float* re, const float* im, float* x, const Tables& t) {
  inverse<false>(re, im, x, t);
}
void forward_baseline(const float* x, float* re, float* im, const Tables& t) { forward<false>(x, re, im, t); }
void inverse_baseline(const float* re, const float* im, float* x, const Tables& t) { inverse<false>(re, im, x, t); }

const Kernels& kernels_of(detail::Build build) {
  static const Kernels table[] = {{forward_avx512, inverse_avx512}, {forward_avx2, inverse_avx2},
                                  {forward_baseline, inverse_baseline}};
  return table[static_cast<int>(build)];
}

const Kernels& kernels() {
  static const Kernels& chosen = [&]() -> const Kernels& {
    for (auto build : {detail::Build::Avx512, detail::Build::Avx2})
      if (detail::build_available(build)) return kernels_of(build);
    return kernels_of(detail::Build::Baseline);
  }();
  return chosen;
}

}  // namespace

namespace detail {

bool build_available(Build build) {
  __builtin_cpu_init();
  switch (build) {
    case Build::Avx512: return __builtin_cpu_supports("avx512f");
    case Build::Avx2: return __builtin_cpu_supports("avx2");
    case Build::Baseline: return true;
  }
  return false;
}

void forward_with(Build build, const std::array<float, kRealFftSize>& x, Spectrum& out) {
  kernels_of(build).forward(x.data(), out.re.data(), out.im.data(), tables());
}

void inverse_with(Build build, const Spectrum& in, std::array<float, kRealFftSize>& out) {
  kernels_of(build).inverse(in.re.data(), in.im.data(), out.data(), tables());
}

}  // namespace detail

void real_fft_forward(const std::array<float, kRealFftSize>& x, Spectrum& out) {
  kernels().forward(x.data(), out.re.data(), out.im.data(), tables());
}

void real_fft_inverse(const Spectrum& in, std::array<float, kRealFftSize>& out) {
  kernels().inverse(in.re.data(), in.im.data(), out.data(), tables());
}

}  // namespace fft
