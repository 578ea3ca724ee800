// libFuzzer entry: arbitrary bytes through the E2EE readers. The first byte picks the reader:
// 0 an Envelope, 1 an OwnedProtectedField, 2 a recovery key text, 3 a device key text, 4 a payload
// opened under a fixed key, 5 a RezavovivWorkspaceKeyGrant opened under a fixed identity, 6 an
// enrollment package opened under a fixed device secret, 7 an account id. Besides crashes, leaks and
// undefined behaviour it checks that what a reader accepts writes a text that reads back the same, and
// that an accepted key text or id is its canonical form once trimmed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <base/utf8.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

#include "e2ee/enrollment.hpp"
#include "e2ee/grants.hpp"
#include "e2ee/ids.hpp"
#include "e2ee/record.hpp"

namespace {

using namespace e2ee;

std::array<std::uint8_t, 32> counting() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

void check_envelope(std::string_view input) {
  auto envelope = e2ee_envelope_read(input);
  if (!envelope) return;
  auto again = e2ee_envelope_read(json::to_text(*envelope));
  if (!again || again->version != envelope->version || again->key_id != envelope->key_id ||
      again->nonce != envelope->nonce || again->ciphertext != envelope->ciphertext)
    std::abort();
}

void check_field(std::string_view input) {
  auto field = e2ee_protected_field_read(input);
  if (!field) return;
  auto again = e2ee_protected_field_read(json::to_text(*field));
  if (!again || again->table != field->table || again->row_id != field->row_id || again->field != field->field ||
      again->writer_id != field->writer_id || again->revision != field->revision || again->deleted != field->deleted ||
      again->edited_at_ms != field->edited_at_ms || json::to_text(again->value) != json::to_text(field->value))
    std::abort();
}

template <class Parse, class Write>
void check_key_text(std::string_view input, Parse parse, Write write) {
  auto key = parse(input);
  if (!key) return;
  if (write(*key).view() != base::trim_unicode_white_space(input)) std::abort();
}

void open_payload(std::string_view input) {
  const auto key = e2ee_workspace_key_from_bytes(KeyBytes(counting()));
  (void)e2ee_open_envelope(key, "w", e2ee_field_id(key, "t", "r", "f"), input);
}

void open_grant(std::string_view input) {
  auto grant = json::from_text<RezavovivWorkspaceKeyGrant>(input);
  if (!grant) return;
  const MemberIdentityKey identity(counting());
  (void)e2ee_open_workspace_key_grant(identity, grant->workspace_id, "u",
                                      {grant->key_id, grant->ephemeral_public_key, grant->nonce, grant->ciphertext});
}

void open_package(std::string_view input) {
  auto package = json::from_text<E2eeDeviceEnrollmentPackage>(input);
  if (!package) return;
  const DeviceSecret secret(counting());
  (void)e2ee_device_enrollment_open(secret, "a", "r", *package);
}

void check_account_id(std::string_view input) {
  auto id = e2ee_account_id_parse(input);
  if (!id) return;
  auto again = e2ee_account_id_parse(*id);
  if (id->size() != 36 || !again || *again != *id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: check_envelope(input); break;
    case 1: check_field(input); break;
    case 2: check_key_text(input, e2ee_key_text_parse, [](const RecoveryKey& k) { return e2ee_key_text(k.bytes()); }); break;
    case 3: check_key_text(input, e2ee_device_key_text_parse, [](const DeviceSecret& k) { return e2ee_device_key_text(k); }); break;
    case 4: open_payload(input); break;
    case 5: open_grant(input); break;
    case 6: open_package(input); break;
    case 7: check_account_id(input); break;
  }
  return 0;
}
