#include "session-ingest/fingerprint.hpp"

#include <array>
#include <cstdlib>

#include <json/write.hpp>
#include <sodium.h>

namespace session_ingest {

std::string envelope_canonical_text(const SessionIngestEnvelope& envelope) {
  return json::to_text(envelope, {.sort_keys = true, .exponent_sign = true});
}

std::string envelope_content_hash(const SessionIngestEnvelope& envelope) {
  return content_hash_of_canonical_text(envelope_canonical_text(envelope));
}

std::string content_hash_of_canonical_text(std::string_view text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string hex(digest.size() * 2, '\0');
  sodium_bin2hex(hex.data(), hex.size() + 1, digest.data(), digest.size());
  return hex;
}

std::uint64_t envelope_json_length(const SessionIngestEnvelope& envelope) {
  return json::to_text(envelope, {.exponent_sign = true}).size();
}

}  // namespace session_ingest
