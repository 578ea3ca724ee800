// Arbitrary bytes through the readers of the stored recovery state and workspace binding, and through
// the snapshot barrier's check. The first byte picks: 2, a barrier payload (its hash made to match, so
// the envelope is opened under a fixed key); 3, the nonce of a barrier sealed here, which must pass,
// and must fail once a byte of its payload is changed (the hash made to match again); otherwise even:
// recovery state, odd: binding. Besides crashes, leaks and undefined behaviour it checks that whatever
// a reader accepts holds the record's rules, is written back as a text that reads to the same record,
// and that writing that record again gives the same text.
// The test binary replays fuzz/rezavoviv_corpus/ through rezavoviv_records_fuzz_input; the libFuzzer
// entry is compiled only with REZAVOVIV_FUZZ_ENTRY (scripts/fuzz-json.sh, target "rezavoviv").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <array>
#include <string>

#include <e2ee/record.hpp>
#include <nlohmann/json.hpp>

#include "db-app/rezavoviv/recovery.hpp"
#include "db-app/rezavoviv/recovery_store.hpp"

namespace {

using namespace db_app;

void check_recovery_state(std::string_view input) {
  auto state = recovery_state_parse(input);
  if (!state) {
    if (state.error().kind() != RezavovivStateError::Kind::invalid_recovery_state) std::abort();
    return;
  }
  if (state->protocol_version != 1 || !is_non_blank(state->generation) || !is_non_blank(state->key_id) ||
      state->barrier_payload_hash != recovery_barrier_payload_hash(state->barrier_payload))
    std::abort();
  const auto text = rezavoviv_recovery_state_to_json(*state);
  auto again = recovery_state_parse(text);
  if (!again || *again != *state || rezavoviv_recovery_state_to_json(*again) != text) std::abort();
}

void check_binding(std::string_view input) {
  auto binding = workspace_binding_parse(input);
  if (!binding) {
    if (binding.error().kind() != RezavovivStateError::Kind::invalid_binding) std::abort();
    return;
  }
  if (!is_non_blank(binding->workspace_id)) std::abort();
  const auto text = workspace_binding_to_json(*binding);
  auto again = workspace_binding_parse(text);
  if (!again || *again != *binding || workspace_binding_to_json(*again) != text) std::abort();
}

const e2ee::WorkspaceKey& barrier_key() {
  static const e2ee::WorkspaceKey key = [] {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(1);
    return e2ee::e2ee_workspace_key_from_bytes(e2ee::KeyBytes(std::span<const std::uint8_t, 32>(bytes)));
  }();
  return key;
}

RezavovivRecoveryState barrier_state(std::string record_id, std::string payload) {
  auto hash = recovery_barrier_payload_hash(payload);
  return {1, "gen-1", "acct", "ws", barrier_key().key_id, RezavovivRecoveryPhase::need_first_logout,
          std::move(record_id), std::move(payload), std::move(hash)};
}

std::optional<e2ee::SealedField> seal_barrier(std::string nonce) {
  const nlohmann::json value{{"generation", "gen-1"}, {"nonce", std::move(nonce)}, {"protocol_version", 1}};
  e2ee::OwnedProtectedField field{std::string(kRecoveryBarrierTable), "gen-1", std::string(kRecoveryBarrierField),
                                  std::string(32, 'a'), 1, false, std::nullopt, value};
  auto sealed = e2ee::e2ee_seal_field(barrier_key(), "ws", std::move(field));
  if (!sealed) return std::nullopt;
  return std::move(*sealed);
}

void expect_invalid_or_ok(const RezavovivResult<void>& verified) {
  if (!verified && verified.error().kind() != RezavovivStateError::Kind::invalid_recovery_state) std::abort();
}

void check_barrier_payload(std::string_view input) {
  static const std::string record_id = seal_barrier("n")->record_id;
  expect_invalid_or_ok(rezavoviv_recovery_barrier_verify(barrier_state(record_id, std::string(input)), barrier_key()));
}

void check_sealed_barrier(std::string_view input) {
  // The nonce is any JSON string: bytes that are no UTF-8 are replaced when the value is written.
  auto sealed = seal_barrier(nlohmann::json(std::string(input)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!sealed) std::abort();
  if (!rezavoviv_recovery_barrier_verify(barrier_state(sealed->record_id, sealed->payload), barrier_key())) std::abort();
  if (input.empty() || sealed->payload.empty()) return;
  auto changed = sealed->payload;
  const auto at = static_cast<unsigned char>(input[0]) % changed.size();
  changed[at] = static_cast<char>(changed[at] ^ 0x01);
  auto verified = rezavoviv_recovery_barrier_verify(barrier_state(sealed->record_id, changed), barrier_key());
  if (verified) std::abort();
  expect_invalid_or_ok(verified);
}

}  // namespace

int rezavoviv_records_fuzz_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 2)
    check_barrier_payload(input);
  else if (data[0] == 3)
    check_sealed_barrier(input);
  else if (data[0] % 2 == 0)
    check_recovery_state(input);
  else
    check_binding(input);
  return 0;
}

#ifdef REZAVOVIV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return rezavoviv_records_fuzz_input(data, size);
}
#endif
