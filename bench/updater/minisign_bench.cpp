// Minisign verification of a 256 MiB update file, prehashed (BLAKE2b-512, what minisign writes) and
// legacy (Ed25519 over the whole file); bytes per second are reported.
#include <updater/minisign.hpp>

#include "support/minisign_signer.hpp"

#include <benchmark/benchmark.h>

namespace {

void verify(benchmark::State& state, bool prehashed) {
  const std::string file(256u << 20, 'u');
  updater::testing::MinisignSigner signer;
  const auto signature = signer.sign(file, prehashed);
  const auto key = signer.public_key();
  for (auto _ : state) {
    auto verified = updater::verify_minisign(file, signature, key);
    if (!verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}

void BM_VerifyPrehashed256MiB(benchmark::State& state) { verify(state, true); }
void BM_VerifyLegacy256MiB(benchmark::State& state) { verify(state, false); }
BENCHMARK(BM_VerifyPrehashed256MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyLegacy256MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
