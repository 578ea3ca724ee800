// Arbitrary bytes through the extension's readers of the relay's replies. The first byte picks the
// reader (modulo 5: a send reply, a changes page, a status reply, a primary-key text, an error list).
// Besides crashes, leaks and undefined behaviour it checks what an accepted reply promises: a page
// holds at most 4,096 changes, each with a 16-byte hex site id, a row object exactly when it is no
// deletion; a status holds an array of gaps; an error list re-written reads again as one.
// The test binary replays fuzz/corpus/ through replies_fuzz_input; the libFuzzer entry is compiled only
// with REZAVOVIV_REPLIES_FUZZ_ENTRY (scripts/fuzz-json.sh, target "rezavoviv-replies").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "replies.hpp"

int replies_fuzz_input(const std::uint8_t* data, std::size_t size) {
  using namespace rezavoviv_ext;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      (void)read_send_reply(input);
      break;
    case 1:
      if (auto page = read_changes_page(input)) {
        if (page->changes.size() > kMaxPageChanges) std::abort();
        for (const auto& change : page->changes) {
          if (change.site_id.size() != 32 || !from_hex(change.site_id)) std::abort();
          if (change.deleted == change.row.has_value() || (change.row && !change.row->is_object())) std::abort();
        }
      }
      break;
    case 2:
      if (auto status = read_status_reply(input); status && !status->gaps.is_array()) std::abort();
      break;
    case 3:
      if (auto pk = read_pk(input, 1); pk && pk->size() != 1) std::abort();
      break;
    default:
      if (auto list = error_list_of(input); list && !error_list_of(*list)) std::abort();
  }
  return 0;
}

#ifdef REZAVOVIV_REPLIES_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return replies_fuzz_input(data, size);
}
#endif
