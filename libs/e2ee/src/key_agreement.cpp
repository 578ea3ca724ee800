#include "key_agreement.hpp"

#include "e2ee/base64url.hpp"

namespace e2ee::detail {

std::expected<SentAgreement, E2eeError> send_agreement(std::string_view recipient_public_key, E2eeError bad_key) {
  std::array<std::uint8_t, 32> recipient{};
  if (!base64url_decode_exact(recipient_public_key, recipient)) return std::unexpected(bad_key);
  SentAgreement sent;
  KeyBytes ephemeral;
  if (!random_fill(ephemeral.mutable_bytes()) || !random_fill(sent.nonce))
    return std::unexpected(E2eeError::RandomnessUnavailable);
  x25519_base(ephemeral.bytes(), sent.ephemeral_public);
  if (!x25519(ephemeral.bytes(), recipient, sent.shared.mutable_bytes())) return std::unexpected(bad_key);
  return sent;
}

std::expected<ReceivedAgreement, E2eeError> receive_agreement(std::span<const std::uint8_t, 32> secret,
                                                              std::string_view ephemeral_public_key,
                                                              std::string_view nonce, std::string_view ciphertext,
                                                              E2eeError bad_key, E2eeError bad_package) {
  std::array<std::uint8_t, 32> ephemeral_public{};
  if (!base64url_decode_exact(ephemeral_public_key, ephemeral_public)) return std::unexpected(bad_key);
  ReceivedAgreement received;
  if (!base64url_decode_exact(nonce, received.nonce)) return std::unexpected(bad_package);
  auto decoded = base64url_decode(ciphertext);
  if (!decoded) return std::unexpected(bad_package);
  received.ciphertext = std::move(*decoded);
  const KeyBytes working(secret);
  if (!x25519(working.bytes(), ephemeral_public, received.shared.mutable_bytes())) return std::unexpected(bad_package);
  return received;
}

}  // namespace e2ee::detail
