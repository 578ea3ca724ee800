// libFuzzer entry: arbitrary bytes through what the Soniox client reads from the provider: a live
// frame (the first byte even) or, the first byte odd, the file API's records, a transcript taken
// through the token-to-word rules into a batch response. Besides crashes, leaks and undefined
// behaviour it checks that every response made writes text that reads back equal, and that the
// live split keeps every token in exactly one half.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "../../json/fuzz/fuzz_checks.hpp"
#include "../../tessarin-client/fuzz/quiet_log.hpp"
#include "soniox/live.hpp"
#include "soniox/records.hpp"
#include "soniox/tokens.hpp"

namespace {

using fuzz_checks::check_writes_back;

void check(bool condition) {
  if (!condition) std::abort();
}

void live_frame(std::string_view text) {
  for (const auto& response : soniox::soniox_parse_response(text)) check_writes_back(response);
  if (auto frame = json::from_text<soniox::SonioxResponse>(text)) {
    std::vector<std::reference_wrapper<const soniox::Token>> tokens(frame->tokens.begin(), frame->tokens.end());
    const auto split = soniox::soniox_split_final_tokens(tokens);
    check(split.final_tokens.size() + split.non_final_tokens.size() == tokens.size());
  }
}

void file_records(std::string_view text) {
  (void)json::from_text<soniox::CreateTranscriptionResponse>(text);
  (void)json::from_text<soniox::StatusResponse>(text);
  if (auto transcript = json::from_text<soniox::TranscriptResponse>(text)) {
    check_writes_back(soniox::soniox_transcript_to_batch(*transcript));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    live_frame(text);
  } else {
    file_records(text);
  }
  return 0;
}
