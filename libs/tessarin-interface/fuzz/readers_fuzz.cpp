// libFuzzer entry: arbitrary bytes through the speech-to-text record readers. Besides crashes and
// leaks it checks that a record that reads writes text that reads back to the same record, and
// that an error's position lies inside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../../json/fuzz/fuzz_checks.hpp"
#include "json/json.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/batch_stream.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "tessarin-interface/stream.hpp"

namespace {

using fuzz_checks::check_position;
using fuzz_checks::read_and_round_trip;

template <class T>
void read_only(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) check_position(read.error(), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_and_round_trip<tessarin_interface::StreamResponse>(text);
  read_and_round_trip<tessarin_interface::BatchResponse>(text);
  read_and_round_trip<tessarin_interface::BatchSseMessage>(text);
  read_and_round_trip<tessarin_interface::InferenceProgress>(text);
  read_only<tessarin_interface::ListenParams>(text);
  if (auto value = json::from_text<nlohmann::json>(text)) {
    (void)json::from_value<tessarin_interface::ListenParams>(*value);
    // A parsed value may name the variant by its index; what reads writes back as names.
    if (auto response = json::from_value<tessarin_interface::StreamResponse>(*value)) {
      fuzz_checks::check_writes_back(*response);
    }
  }
  return 0;
}
