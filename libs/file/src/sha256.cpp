#include "file/sha256.hpp"

#include <sodium.h>

#include "file_chunks.hpp"

namespace file {

std::expected<std::string, std::error_code> compute_file_sha256(const std::filesystem::path& path) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  const auto hash = [&](std::string_view piece) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  };
  if (auto error = read_file_chunks(path, hash)) return std::unexpected(error);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

}  // namespace file
