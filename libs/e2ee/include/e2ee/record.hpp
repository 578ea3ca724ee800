#pragma once
// The encrypted record format: one record per (table, row id, field). The plaintext is an
// `OwnedProtectedField`; it travels sealed with XChaCha20-Poly1305 inside an `Envelope`, whose JSON
// text is the record's payload. The record id is the field id, an HMAC of the triple under the
// workspace key, so every device holding the key names a field alike without the id showing it.
//
// The workspace key's 32 bytes key the cipher and the HMACs; each use starts its input with its own
// label (labels.hpp). Associated data of a payload: framed PAYLOAD_LABEL, workspace id, record id and
// key id (each item preceded by its length as an unsigned 64-bit big-endian integer), so a payload
// opens only under the workspace id, record id and key id it was sealed for.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/error.hpp>
#include <json/schema.hpp>
#include <nlohmann/json.hpp>

#include "e2ee/error.hpp"
#include "e2ee/keys.hpp"

namespace e2ee {

// The sealed form of one field: {"version":1,"key_id":...,"nonce":...,"ciphertext":...}; read also as
// an array of the four values.
struct Envelope {
  std::uint8_t version = 1;
  std::string key_id;
  std::string nonce;       // base64url of 24 bytes
  std::string ciphertext;  // base64url of the ciphertext and its 16-byte tag
};
constexpr auto json_schema(json::tag<Envelope>) {
  return json::record<Envelope>("Envelope", json::field("version", &Envelope::version),
                                json::field("key_id", &Envelope::key_id), json::field("nonce", &Envelope::nonce),
                                json::field("ciphertext", &Envelope::ciphertext));
}

// The plaintext of one record. `writer_id` may be missing from the object (the empty text);
// `edited_at_ms` may be missing or null and is written only when present; `value` is any JSON value in
// the replicated value encoding, null included. An array of all eight values is read as well.
struct OwnedProtectedField {
  std::string table;
  std::string row_id;
  std::string field;
  std::string writer_id;
  std::uint64_t revision = 0;
  bool deleted = false;
  std::optional<std::uint64_t> edited_at_ms;
  nlohmann::json value;
};
constexpr auto json_schema(json::tag<OwnedProtectedField>) {
  using F = OwnedProtectedField;
  return json::record<F>("OwnedProtectedField", json::field("table", &F::table), json::field("row_id", &F::row_id),
                         json::field("field", &F::field), json::field("writer_id", &F::writer_id).or_default(),
                         json::field("revision", &F::revision), json::field("deleted", &F::deleted),
                         json::field("edited_at_ms", &F::edited_at_ms).skip_if_none(),
                         json::field("value", &F::value));
}

// What opening gives: the plaintext's members and the key id of the key that opened it.
struct OpenedProtectedField : OwnedProtectedField {
  std::string key_id;
};

struct SealedField {
  std::string record_id;  // the field id
  std::string payload;    // the Envelope's JSON text
};

// Seals `field` under `key` for the workspace. Fails with "the E2EE writer ID is invalid" (checked
// first), "the encrypted payload is invalid" (the plaintext cannot be written), "cryptographic
// randomness is unavailable" or "the encrypted payload failed authentication" (the cipher failed).
std::expected<SealedField, E2eeError> e2ee_seal_field(const WorkspaceKey& key, std::string_view workspace_id,
                                                      OwnedProtectedField field);

// Opens one payload with exactly one key, in this order: the envelope must read ("the encrypted
// payload is invalid"), its version be 1 (same), its key id be the key's ("...created with an
// unavailable key"), nonce (24 bytes) and ciphertext decode ("...invalid"), the cipher verify under the
// associated data of the caller's workspace id and record id ("...failed authentication"), the
// plaintext read and a non-empty writer id be valid ("...invalid"), and the plaintext's field id
// equal the record id ("...failed authentication").
std::expected<OpenedProtectedField, E2eeError> e2ee_open_envelope(const WorkspaceKey& key, std::string_view workspace_id,
                                                                  std::string_view record_id, std::string_view payload);
// For a caller holding several keys of a workspace: reads the envelope ("...invalid"), picks the ring's
// key with its key id without looking at the version ("...created with an unavailable key" when none
// has it), and opens with that key.
std::expected<OpenedProtectedField, E2eeError> e2ee_open_with_ring(const WorkspaceKeyRing& ring,
                                                                   std::string_view workspace_id,
                                                                   std::string_view record_id, std::string_view payload);

// The strict readers of the two records (the rules above; errors are libs/json's texts).
std::expected<Envelope, json::Error> e2ee_envelope_read(std::string_view text);
std::expected<OwnedProtectedField, json::Error> e2ee_protected_field_read(std::string_view text);

// Base64url of HMAC-SHA256(key, framed FIELD_ID_LABEL, table, row id, field): 43 bytes.
std::string e2ee_field_id(const WorkspaceKey& key, std::string_view table, std::string_view row_id,
                          std::string_view field);
// Base64url of HMAC-SHA256(key, framed VALUE_TAG_LABEL, table, row id, field, one byte 1/0 for
// deleted, then the value's compact JSON text with object keys in byte order, unframed): 43 bytes.
std::string e2ee_value_tag(const WorkspaceKey& key, std::string_view table, std::string_view row_id,
                           std::string_view field, bool deleted, const nlohmann::json& value);
// Base64url of SHA-256 of the payload bytes as stored: 43 bytes.
std::string e2ee_payload_hash(std::string_view payload);
std::vector<std::uint8_t> e2ee_payload_aad(std::string_view workspace_id, std::string_view record_id,
                                           std::string_view key_id);
// Exactly 32 bytes, each 0-9 or a-f.
bool e2ee_writer_id_is_valid(std::string_view text);

}  // namespace e2ee
