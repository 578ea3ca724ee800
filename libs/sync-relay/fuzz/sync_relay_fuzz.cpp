// libFuzzer entry: arbitrary bytes through the relay's readers of what clients send. The first byte
// picks the reader: 0 a publish body, 1 an enrollment request, 2 an enrollment seal, 3 a page query,
// 4 a wait query. Besides crashes, leaks and undefined behaviour it checks that an accepted publish
// keeps the limits (at most 64 events, payloads of 1 to 16 MiB) and reads back the same from its own
// JSON, and that an accepted query is the one its values write (no other text is accepted).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <json/write.hpp>

#include "sync-relay/wire.hpp"

namespace {

using namespace sync_relay;

void check_publish(std::string_view input) {
  auto request = read_publish_request(input);
  if (!request) return;
  if (request->events.size() > kMaxEventsPerPublish) std::abort();
  for (const auto& event : request->events)
    if (event.payload.empty() || event.payload.size() > kMaxPayloadBytes) std::abort();
  auto again = read_publish_request(json::to_text(*request));
  if (!again || again->initialize != request->initialize || again->events.size() != request->events.size()) std::abort();
  for (std::size_t i = 0; i < again->events.size(); ++i)
    if (again->events[i].record_id != request->events[i].record_id ||
        again->events[i].payload_hash != request->events[i].payload_hash ||
        again->events[i].payload != request->events[i].payload)
      std::abort();
}

void check_query(std::string_view input, bool page) {
  auto query = parse_page_query(input, page);
  if (!query) return;
  std::string written = "afterSequence=" + std::to_string(query->after);
  if (query->through) {
    if (!page) std::abort();
    written += "&throughSequence=" + std::to_string(*query->through);
  }
  if (written != input) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: check_publish(input); break;
    case 1: {
      auto request = read_enrollment_create(input);
      if (request && (request->public_key.empty() || request->public_key.size() > 4096)) std::abort();
      break;
    }
    case 2: (void)read_enrollment_seal(input); break;
    case 3: check_query(input, true); break;
    case 4: check_query(input, false); break;
  }
  return 0;
}
