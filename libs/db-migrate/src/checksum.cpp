#include "db-migrate/checksum.hpp"

#include <base/panic.hpp>
#include <base/utf8.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace db_migrate {
Sha384Digest sha384_digest(std::span<const std::uint8_t> bytes) {
  Sha384Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha384(), nullptr) != 1 ||
      length != digest.size()) {
    base::panic("SHA-384 digest failed");
  }
  // Digests run on connection threads, which end on their own, possibly while the process exits. The
  // per-thread state OpenSSL set up for this call is freed now, so nothing is left for the thread's exit
  // to free at the same moment as OpenSSL's own clean-up at process exit (a double free).
  OPENSSL_thread_stop();
  return digest;
}

Sha384Digest sha384_digest(std::string_view text) {
  return sha384_digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Sequence sequence = base::decode_utf8(text.substr(i));
    const std::size_t length = sequence.length;
    if (sequence.valid && base::is_unicode_white_space(sequence.code_point)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace db_migrate
