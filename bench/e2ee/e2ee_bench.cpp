// Sealing and opening one 1 KiB field, and a workspace key grant sealed and opened, on one thread.
#include <benchmark/benchmark.h>

#include <string>

#include "e2ee/grants.hpp"
#include "e2ee/record.hpp"

namespace {

using namespace e2ee;

constexpr const char* kWorkspace = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kRecipient = "0f8fad5b-d9cb-469f-a165-70867728950e";

WorkspaceKey bench_key() { return *e2ee_workspace_key_generate(); }

OwnedProtectedField kib_field() {
  // A 1 KiB text value, the size of a short note's paragraph.
  return {"session_documents", "8a9b0c1d-2e3f-4a5b-8c6d-7e8f9a0b1c2d", "content", "0123456789abcdef0123456789abcdef",
          42, false, 1767000000000, std::string(1024, 'n')};
}

void BM_SealKibField(benchmark::State& state) {
  const auto key = bench_key();
  for (auto _ : state) {
    auto sealed = e2ee_seal_field(key, kWorkspace, kib_field());
    benchmark::DoNotOptimize(sealed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SealKibField);

void BM_OpenKibField(benchmark::State& state) {
  const auto key = bench_key();
  const auto sealed = *e2ee_seal_field(key, kWorkspace, kib_field());
  for (auto _ : state) {
    auto opened = e2ee_open_envelope(key, kWorkspace, sealed.record_id, sealed.payload);
    benchmark::DoNotOptimize(opened);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenKibField);

void BM_GrantSealAndOpen(benchmark::State& state) {
  const auto key = bench_key();
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  const auto identity = *e2ee_member_identity(RecoveryKey(seed));
  const auto public_key = e2ee_member_public_key_text(identity);
  for (auto _ : state) {
    auto grant = e2ee_seal_workspace_key_grant(key, public_key, kWorkspace, kRecipient);
    auto opened = e2ee_open_workspace_key_grant(identity, kWorkspace, kRecipient, *grant);
    benchmark::DoNotOptimize(opened);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GrantSealAndOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
