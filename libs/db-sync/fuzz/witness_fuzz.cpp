// libFuzzer entry: arbitrary bytes through the witness client's readers of the service's replies. The
// first byte picks: 0 a page, 1 a publish reply, 2 a wait reply. Besides crashes, leaks and undefined
// behaviour it checks that an accepted reply reads back the same from its own JSON (written with the
// same record forms), so the reader accepts nothing it would not write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// An accepted reply, written with the record's form, reads back equal.
template <class Record, class Same>
void check_round_trip(std::optional<Record> (*reader)(std::string_view), std::string_view input, Same same) {
  auto reply = reader(input);
  if (!reply) return;
  auto again = reader(json::to_text(*reply));
  if (!again || !same(*reply, *again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: check_round_trip(&witness_read_page_reply, input, &same); break;
    case 1:
      check_round_trip(&witness_publish_reply, input, [](const PublishResponse& a, const PublishResponse& b) {
        return a.initialized_at == b.initialized_at && a.head_sequence == b.head_sequence;
      });
      break;
    default:
      check_round_trip(&witness_wait_reply, input, [](const WaitResponse& a, const WaitResponse& b) {
        return a.initialized == b.initialized && a.head_sequence == b.head_sequence;
      });
      break;
  }
  return 0;
}
