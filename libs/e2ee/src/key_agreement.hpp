#pragma once
// The X25519 halves that enrollment packages and workspace key grants share: the sender's fresh
// ephemeral key pair, shared secret and nonce; the receiver's decoding of the three texts and its
// shared secret. Each caller passes the errors its format reports.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "e2ee/error.hpp"
#include "e2ee/keys.hpp"
#include "primitives.hpp"

namespace e2ee::detail {

struct SentAgreement {
  std::array<std::uint8_t, 32> ephemeral_public{};
  std::array<std::uint8_t, kNonceBytes> nonce{};
  KeyBytes shared;
};
// `recipient_public_key` decoded exactly as given; `bad_key` when it is not base64url of 32 bytes or
// the shared secret is all zero. The ephemeral secret is wiped before returning.
std::expected<SentAgreement, E2eeError> send_agreement(std::string_view recipient_public_key, E2eeError bad_key);

struct ReceivedAgreement {
  std::array<std::uint8_t, kNonceBytes> nonce{};
  std::vector<std::uint8_t> ciphertext;
  KeyBytes shared;
};
// Decodes, in order, the ephemeral key (`bad_key`), the nonce and the ciphertext (`bad_package`), then
// agrees with a wiped working copy of `secret` (`bad_package` for an all-zero secret).
std::expected<ReceivedAgreement, E2eeError> receive_agreement(std::span<const std::uint8_t, 32> secret,
                                                              std::string_view ephemeral_public_key,
                                                              std::string_view nonce, std::string_view ciphertext,
                                                              E2eeError bad_key, E2eeError bad_package);

}  // namespace e2ee::detail
