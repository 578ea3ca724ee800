// Arbitrary bytes through the readers of the sync extension's network documents and of failure texts. The
// first byte picks the reader (modulo 3: 0 the status, 1 a send or receive result, 2 the classification of
// a failure's message, which reads a trailing error list). Besides crashes, leaks and undefined behaviour
// it checks that an accepted status holds non-negative versions, that a status refused without a position
// names one of its three fixed reasons, and that an accepted result is written as a text that reads to
// the same result and is written again unchanged.
// The test binary replays fuzz/corpus/ through network_results_fuzz_input; the libFuzzer entry is
// compiled only with REZAVOVIV_RESULTS_FUZZ_ENTRY (scripts/fuzz-json.sh, target "rezavoviv-results").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <json/write.hpp>

#include "rezavoviv/error.hpp"
#include "rezavoviv/network_results.hpp"

namespace {

void check_status(std::string_view input) {
  auto status = rezavoviv::parse_network_status(input);
  if (!status) {
    const auto& message = status.error().message;
    if (!status.error().has_position() &&
        message != "data did not match any variant of untagged enum NetworkStatusResponse" &&
        message != "rezavoviv network versions must be non-negative" &&
        message != "rezavoviv network gaps must be an array or null")
      std::abort();
    return;
  }
  if (status->last_confirmed_version < 0 || status->last_optimistic_version < 0) std::abort();
}

void check_result(std::string_view input) {
  auto result = rezavoviv::parse_network_result(input);
  if (!result) {
    if (!result.error().has_position()) std::abort();
    return;
  }
  const auto text = json::to_text(*result);
  auto again = rezavoviv::parse_network_result(text);
  if (!again || *again != *result || json::to_text(*again) != text) std::abort();
}

}  // namespace

int network_results_fuzz_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_status(input);
      break;
    case 1:
      check_result(input);
      break;
    default:
      (void)rezavoviv::message_says_transient(input);
  }
  return 0;
}

#ifdef REZAVOVIV_RESULTS_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return network_results_fuzz_input(data, size);
}
#endif
