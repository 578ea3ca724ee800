#pragma once
// Sealing with a given nonce: the test seam behind e2ee_seal_field, so golden vectors can pin an
// envelope's whole text. Production code always draws the nonce.
#include <span>

#include "e2ee/record.hpp"
#include "primitives.hpp"

namespace e2ee::detail {

std::expected<SealedField, E2eeError> seal_field_with_nonce(const WorkspaceKey& key, std::string_view workspace_id,
                                                            OwnedProtectedField field,
                                                            std::span<const std::uint8_t, kNonceBytes> nonce);

}  // namespace e2ee::detail
