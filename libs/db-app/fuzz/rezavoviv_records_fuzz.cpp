// Arbitrary bytes through the readers of the stored recovery state and workspace binding. The first
// byte picks the reader (even: recovery state, odd: binding). Besides crashes, leaks and undefined
// behaviour it checks that whatever a reader accepts holds the record's rules, is written back as a
// text that reads to the same record, and that writing that record again gives the same text.
// The test binary replays fuzz/rezavoviv_corpus/ through rezavoviv_records_fuzz_input; the libFuzzer
// entry is compiled only with REZAVOVIV_FUZZ_ENTRY (scripts/fuzz-json.sh, target "rezavoviv").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "db-app/rezavoviv/recovery.hpp"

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

}  // namespace

int rezavoviv_records_fuzz_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0)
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
