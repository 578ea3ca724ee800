#include "e2ee/record.hpp"

#include <array>

#include <json/read.hpp>
#include <json/write.hpp>

#include "e2ee/base64url.hpp"
#include "e2ee/labels.hpp"
#include "primitives.hpp"
#include "seal_with_nonce.hpp"

namespace e2ee {

using detail::bytes_of;

namespace {

std::string hmac_text(const WorkspaceKey& key, const std::vector<std::uint8_t>& input) {
  std::array<std::uint8_t, 32> mac{};
  detail::hmac_sha256(key.key.bytes(), input, mac);
  return base64url_encode(mac);
}

std::vector<std::uint8_t> framed_triple(std::string_view label, std::string_view table, std::string_view row_id,
                                        std::string_view field) {
  std::vector<std::uint8_t> input;
  input.reserve(32 + label.size() + table.size() + row_id.size() + field.size());
  detail::append_framed(input, label);
  detail::append_framed(input, table);
  detail::append_framed(input, row_id);
  detail::append_framed(input, field);
  return input;
}

}  // namespace

std::string e2ee_field_id(const WorkspaceKey& key, std::string_view table, std::string_view row_id,
                          std::string_view field) {
  return hmac_text(key, framed_triple(labels::FIELD_ID_LABEL, table, row_id, field));
}

std::string e2ee_value_tag(const WorkspaceKey& key, std::string_view table, std::string_view row_id,
                           std::string_view field, bool deleted, const nlohmann::json& value) {
  auto input = framed_triple(labels::VALUE_TAG_LABEL, table, row_id, field);
  input.push_back(deleted ? 1 : 0);
  const auto text = json::to_text(value);
  input.insert(input.end(), text.begin(), text.end());
  return hmac_text(key, input);
}

std::string e2ee_payload_hash(std::string_view payload) { return base64url_encode(e2ee_hash(bytes_of(payload))); }

std::vector<std::uint8_t> e2ee_payload_aad(std::string_view workspace_id, std::string_view record_id,
                                           std::string_view key_id) {
  std::vector<std::uint8_t> aad;
  aad.reserve(32 + labels::PAYLOAD_LABEL.size() + workspace_id.size() + record_id.size() + key_id.size());
  detail::append_framed(aad, labels::PAYLOAD_LABEL);
  detail::append_framed(aad, workspace_id);
  detail::append_framed(aad, record_id);
  detail::append_framed(aad, key_id);
  return aad;
}

bool e2ee_writer_id_is_valid(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::expected<Envelope, json::Error> e2ee_envelope_read(std::string_view text) { return json::from_text<Envelope>(text); }

std::expected<OwnedProtectedField, json::Error> e2ee_protected_field_read(std::string_view text) {
  return json::from_text<OwnedProtectedField>(text);
}

namespace detail {

std::expected<SealedField, E2eeError> seal_field_with_nonce(const WorkspaceKey& key, std::string_view workspace_id,
                                                            OwnedProtectedField field,
                                                            std::span<const std::uint8_t, kNonceBytes> nonce) {
  if (!e2ee_writer_id_is_valid(field.writer_id)) return std::unexpected(E2eeError::InvalidWriterId);
  SealedField sealed;
  sealed.record_id = e2ee_field_id(key, field.table, field.row_id, field.field);
  std::string plaintext;  // user data, not key material: not wiped
  try {
    json::to_text_into(plaintext, field);
  } catch (const std::exception&) {
    return std::unexpected(E2eeError::InvalidPayload);
  }
  field.value = nullptr;  // released once written
  const auto aad = e2ee_payload_aad(workspace_id, sealed.record_id, key.key_id);
  std::string ciphertext;
  if (!aead_seal(key.key.bytes(), nonce, bytes_of(plaintext), aad, ciphertext))
    return std::unexpected(E2eeError::AuthenticationFailed);
  const Envelope envelope{1, key.key_id, base64url_encode(nonce), base64url_encode(bytes_of(ciphertext))};
  sealed.payload = json::to_text(envelope);
  return sealed;
}

}  // namespace detail

std::expected<SealedField, E2eeError> e2ee_seal_field(const WorkspaceKey& key, std::string_view workspace_id,
                                                      OwnedProtectedField field) {
  if (!e2ee_writer_id_is_valid(field.writer_id)) return std::unexpected(E2eeError::InvalidWriterId);
  std::array<std::uint8_t, detail::kNonceBytes> nonce{};
  if (!detail::random_fill(nonce)) return std::unexpected(E2eeError::RandomnessUnavailable);
  return detail::seal_field_with_nonce(key, workspace_id, std::move(field), nonce);
}

namespace {

std::expected<OpenedProtectedField, E2eeError> open_read_envelope(const WorkspaceKey& key, std::string_view workspace_id,
                                                                   std::string_view record_id, const Envelope& envelope) {
  if (envelope.version != 1) return std::unexpected(E2eeError::InvalidPayload);
  if (envelope.key_id != key.key_id) return std::unexpected(E2eeError::UnavailableKey);
  std::array<std::uint8_t, detail::kNonceBytes> nonce{};
  if (!base64url_decode_exact(envelope.nonce, nonce)) return std::unexpected(E2eeError::InvalidPayload);
  auto ciphertext = base64url_decode(envelope.ciphertext);
  if (!ciphertext) return std::unexpected(E2eeError::InvalidPayload);
  const auto aad = e2ee_payload_aad(workspace_id, record_id, key.key_id);
  std::string plaintext;
  if (!detail::aead_open(key.key.bytes(), nonce, *ciphertext, aad, plaintext))
    return std::unexpected(E2eeError::AuthenticationFailed);
  auto field = e2ee_protected_field_read(plaintext);
  if (!field) return std::unexpected(E2eeError::InvalidPayload);
  if (!field->writer_id.empty() && !e2ee_writer_id_is_valid(field->writer_id))
    return std::unexpected(E2eeError::InvalidPayload);
  if (e2ee_field_id(key, field->table, field->row_id, field->field) != record_id)
    return std::unexpected(E2eeError::AuthenticationFailed);
  OpenedProtectedField opened;
  static_cast<OwnedProtectedField&>(opened) = std::move(*field);
  opened.key_id = key.key_id;
  return opened;
}

}  // namespace

std::expected<OpenedProtectedField, E2eeError> e2ee_open_envelope(const WorkspaceKey& key, std::string_view workspace_id,
                                                                  std::string_view record_id, std::string_view payload) {
  auto envelope = e2ee_envelope_read(payload);
  if (!envelope) return std::unexpected(E2eeError::InvalidPayload);
  return open_read_envelope(key, workspace_id, record_id, *envelope);
}

std::expected<OpenedProtectedField, E2eeError> e2ee_open_with_ring(const WorkspaceKeyRing& ring,
                                                                   std::string_view workspace_id,
                                                                   std::string_view record_id, std::string_view payload) {
  auto envelope = e2ee_envelope_read(payload);
  if (!envelope) return std::unexpected(E2eeError::InvalidPayload);
  const WorkspaceKey* key = ring.find(envelope->key_id);
  if (key == nullptr) return std::unexpected(E2eeError::UnavailableKey);
  return open_read_envelope(*key, workspace_id, record_id, *envelope);
}

}  // namespace e2ee
