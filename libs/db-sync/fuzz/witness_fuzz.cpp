// libFuzzer entry: arbitrary bytes through the witness client's readers of the service's replies. The
// first byte picks: 0 a page, 1 a publish reply, 2 a wait reply. Besides crashes, leaks and undefined
// behaviour it checks that an accepted reply reads back the same from its own JSON (written with the
// same record forms), so the reader accepts nothing it would not write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <json/write.hpp>

#include "db-sync/witness/wire.hpp"

namespace {

using namespace db_sync;

bool same(const ReadPage& a, const ReadPage& b) {
  if (a.initialized != b.initialized || a.initialized_at != b.initialized_at || a.head_sequence != b.head_sequence ||
      a.through_sequence != b.through_sequence || a.next_after_sequence != b.next_after_sequence ||
      a.events.size() != b.events.size())
    return false;
  for (std::size_t i = 0; i < a.events.size(); ++i)
    if (a.events[i].sequence != b.events[i].sequence || a.events[i].record_id != b.events[i].record_id ||
        a.events[i].payload_hash != b.events[i].payload_hash || a.events[i].payload != b.events[i].payload)
      return false;
  return true;
}

void check_page(std::string_view input) {
  auto page = witness_read_page_reply(input);
  if (!page) return;
  auto again = witness_read_page_reply(json::to_text(*page));
  if (!again || !same(*page, *again)) std::abort();
}

void check_publish(std::string_view input) {
  auto reply = witness_publish_reply(input);
  if (!reply) return;
  auto again = witness_publish_reply(json::to_text(*reply));
  if (!again || again->initialized_at != reply->initialized_at || again->head_sequence != reply->head_sequence)
    std::abort();
}

void check_wait(std::string_view input) {
  auto reply = witness_wait_reply(input);
  if (!reply) return;
  auto again = witness_wait_reply(json::to_text(*reply));
  if (!again || again->initialized != reply->initialized || again->head_sequence != reply->head_sequence)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: check_page(input); break;
    case 1: check_publish(input); break;
    default: check_wait(input); break;
  }
  return 0;
}
