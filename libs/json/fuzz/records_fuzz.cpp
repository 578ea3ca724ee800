// libFuzzer entry: arbitrary bytes through the readers of a few representative records.
// Besides crashes and leaks it checks two properties: a record that reads writes text that
// reads back to the same record, and an error's position lies inside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.hpp"
#include "../tests/transcript_records.hpp"
#include "fuzz_checks.hpp"

using fuzz_checks::check_position;
using fuzz_checks::read_and_round_trip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_and_round_trip<fixture::RenderRequest>(text);
  read_and_round_trip<fixture::IdentityScope>(text);
  read_and_round_trip<std::vector<fixture::VttWord>>(text);
  auto value = json::from_text<nlohmann::json>(text);
  if (value) {
    (void)json::from_value<fixture::RenderRequest>(*value);
    (void)json::from_value<fixture::IdentityScope>(*value);
  } else {
    check_position(value.error(), text);
  }
  return 0;
}
