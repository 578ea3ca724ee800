// libFuzzer entry: arbitrary bytes through the readers of a few representative records.
// Besides crashes and leaks it checks two properties: a record that reads writes text that
// reads back to the same record, and an error's position lies inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "../tests/transcript_records.hpp"

namespace {

void check_position(const json::Error& error, std::string_view text) {
  if (!error.has_position()) return;
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (error.line > lines || error.column > text.size()) std::abort();
}

template <class T>
void read_and_round_trip(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) {
    check_position(read.error(), text);
    return;
  }
  for (const json::WriteOptions options : {json::WriteOptions{}, json::WriteOptions{true, true}}) {
    auto again = json::from_text<T>(json::to_text(*read, options));
    if (!again || !(*again == *read)) std::abort();
  }
}

}  // namespace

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
