// The encrypted record format: golden vectors, sealing and opening, the tamper table, the readers.
#include <gtest/gtest.h>

#include <array>

#include <json/write.hpp>

#include "e2ee/base64url.hpp"
#include "e2ee/record.hpp"
#include "fixtures.hpp"
#include "primitives.hpp"
#include "seal_with_nonce.hpp"

namespace e2ee {
namespace {

using namespace e2ee_test;
using nlohmann::json;

OwnedProtectedField title_field(json value = "Weekly sync") {
  return OwnedProtectedField{"sessions", "row-1", "title", kWriterId, 7, false, 1700000000000, std::move(value)};
}

std::array<std::uint8_t, 24> counting_nonce() {
  std::array<std::uint8_t, 24> nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0x40 + i);
  return nonce;
}

// Computed independently of this code (the envelope with a second XChaCha20-Poly1305 implementation).
TEST(RecordFormat, GoldenVectors) {
  const auto key = fixed_workspace_key();
  EXPECT_EQ(e2ee_field_id(key, "sessions", "row-1", "title"), "2c4w7uVifwDkN2-HJiznfAlKFjUmZNSXaYJ6JHlzciM");
  // Keys in byte order, "\u0001" escaped in lower case, "/" and "é" as they are.
  const auto value = json::parse(R"({"b":[1,2.5,"x\u0001/é"],"a":null})");
  EXPECT_EQ(e2ee_value_tag(key, "sessions", "row-1", "title", false, value), "ovng7JLR0AqUq4IPbgaLG23Vs_EvjuVY2O53s23zvJ8");
  EXPECT_EQ(e2ee_payload_hash("payload"), "I59Z7VXnN8dxR89VrQwbAwttfudIp0JpUvm4UtWpNeU");

  auto sealed = detail::seal_field_with_nonce(key, kWorkspaceId, title_field(), counting_nonce());
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->record_id, "2c4w7uVifwDkN2-HJiznfAlKFjUmZNSXaYJ6JHlzciM");
    EXPECT_EQ(sealed->payload,
            R"({"version":1,"key_id":"HyFJx_ttlnt11dZd9wuhEA","nonce":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX","ciphertext":")"
            "RWUjmyiG9i9herFD_lG7J8sah8kguOw4jTLEnhcPa6jAar9x0flOr1KtkewwMHO12lXlAdV8C5Ug6rDzFb_Oev8HJzZ-StRHZ_IuB82ki8ivxbn"
            "Pbvyhf8WuhqZKytaKCHouBKBfknBla5pE3Wp8t3-a2Q3SvW-b3bz_kS7w8inHTSzKfOMWEjxjOjvfan0nMeLZJ0tN-UJrgxV7TflwDv64TeOkh"
            "PH8PQ8ZTcAFQSBGZFvF13-jhrVzvx5dO00OZQfYQA\"}");
}

TEST(RecordFormat, SealedFieldsOpenToTheSameFieldUnderFreshNonces) {
  const auto key = fixed_workspace_key();
  auto first = e2ee_seal_field(key, kWorkspaceId, title_field(json::parse(R"({"z":1,"a":[true,null]})")));
  auto second = e2ee_seal_field(key, kWorkspaceId, title_field(json::parse(R"({"z":1,"a":[true,null]})")));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->record_id, second->record_id);
  EXPECT_NE(first->payload, second->payload);
  for (const auto* sealed : {&*first, &*second}) {
    auto opened = e2ee_open_envelope(key, kWorkspaceId, sealed->record_id, sealed->payload);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->table, "sessions");
    EXPECT_EQ(opened->row_id, "row-1");
    EXPECT_EQ(opened->field, "title");
    EXPECT_EQ(opened->writer_id, kWriterId);
    EXPECT_EQ(opened->revision, 7u);
    EXPECT_EQ(opened->edited_at_ms, 1700000000000u);
    EXPECT_EQ(opened->value, json::parse(R"({"a":[true,null],"z":1})"));
    EXPECT_EQ(opened->key_id, key.key_id);
  }
  // No edit time: no member; `value` last.
  auto plain = detail::seal_field_with_nonce(key, kWorkspaceId, {"t", "", "", kWriterId, 0, true, std::nullopt, nullptr},
                                             counting_nonce());
  ASSERT_TRUE(plain);
  auto opened = e2ee_open_envelope(key, kWorkspaceId, plain->record_id, plain->payload);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->edited_at_ms, std::nullopt);
  EXPECT_TRUE(opened->value.is_null());
}

TEST(RecordFormat, FieldIdsAndValueTagsFrameTheirItems) {
  const auto key = fixed_workspace_key();
  EXPECT_NE(e2ee_field_id(key, "ab", "c", "x"), e2ee_field_id(key, "a", "bc", "x"));
  EXPECT_EQ(e2ee_field_id(key, "", "", "").size(), 43u);
  const auto a = json::parse(R"({"x":1,"y":[2]})");
  const auto b = json::parse(R"({"y":[2],"x":1})");
  EXPECT_EQ(e2ee_value_tag(key, "t", "r", "f", false, a), e2ee_value_tag(key, "t", "r", "f", false, b));
  EXPECT_NE(e2ee_value_tag(key, "t", "r", "f", false, a), e2ee_value_tag(key, "t", "r", "f", true, a));
  EXPECT_EQ(e2ee_payload_aad("w", "r", "k").size(), 55u + 3);
}

TEST(RecordFormat, SealingChecksTheWriterId) {
  const auto key = fixed_workspace_key();
  for (const char* writer : {"", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcde",
                             "0123456789abcdef0123456789abcdef0", "0123456789abcdef-123456789abcdef"}) {
    auto field = title_field();
    field.writer_id = writer;
    EXPECT_EQ(e2ee_seal_field(key, kWorkspaceId, std::move(field)).error(), E2eeError::InvalidWriterId) << writer;
  }
}

// The envelope's members as a JSON object, to alter one at a time.
json envelope_of(const SealedField& sealed) { return json::parse(sealed.payload); }

std::string flip_decoded_byte(const std::string& text, std::size_t index) {
  auto bytes = *base64url_decode(text);
  bytes.at(index) ^= 0x01;
  return base64url_encode(bytes);
}

TEST(RecordFormat, TamperTable) {
  const auto key = fixed_workspace_key();
  auto sealed = e2ee_seal_field(key, kWorkspaceId, title_field());
  ASSERT_TRUE(sealed);
  const auto envelope = envelope_of(*sealed);
  const auto ciphertext = envelope["ciphertext"].get<std::string>();
  const std::size_t tag_at = base64url_decode(ciphertext)->size() - 1;
  auto with = [&](const char* member, json value) {
    auto altered = envelope;
    altered[member] = std::move(value);
    return altered.dump();
  };
  const std::string other_key_id = e2ee_workspace_key(fixed_recovery_key(), "other")->key_id;
  WorkspaceKey same_id_other_bytes = e2ee_workspace_key(fixed_recovery_key(1), kWorkspaceId).value();
  same_id_other_bytes.key_id = key.key_id;

  struct Case {
    const char* what;
    const WorkspaceKey* key;
    std::string workspace_id, record_id, payload;
    E2eeError error;
  };
  const std::string ws = kWorkspaceId;
  const std::string& id = sealed->record_id;
  const Case cases[] = {
      {"ciphertext byte", &key, ws, id, with("ciphertext", flip_decoded_byte(ciphertext, 0)), E2eeError::AuthenticationFailed},
      {"tag byte", &key, ws, id, with("ciphertext", flip_decoded_byte(ciphertext, tag_at)), E2eeError::AuthenticationFailed},
      {"nonce byte", &key, ws, id, with("nonce", flip_decoded_byte(envelope["nonce"].get<std::string>(), 3)), E2eeError::AuthenticationFailed},
      {"15-byte ciphertext", &key, ws, id, with("ciphertext", base64url_encode(std::vector<std::uint8_t>(15, 1))),
       E2eeError::AuthenticationFailed},
      {"another workspace", &key, "3f2504e0-4f89-11d3-9a0c-0305e82c3302", id, sealed->payload, E2eeError::AuthenticationFailed},
      {"another record id", &key, ws, e2ee_field_id(key, "sessions", "row-2", "title"), sealed->payload,
       E2eeError::AuthenticationFailed},
      {"another key, same key id", &same_id_other_bytes, ws, id, sealed->payload, E2eeError::AuthenticationFailed},
      {"another key id", &key, ws, id, with("key_id", other_key_id), E2eeError::UnavailableKey},
      {"version 2", &key, ws, id, with("version", 2), E2eeError::InvalidPayload},
      {"version 2, foreign key id", &key, ws, id, [&] { auto e = envelope; e["version"] = 2; e["key_id"] = other_key_id; return e.dump(); }(),
       E2eeError::InvalidPayload},
      {"version 1.0", &key, ws, id, with("version", 1.0), E2eeError::InvalidPayload},
      {"version \"1\"", &key, ws, id, with("version", "1"), E2eeError::InvalidPayload},
      {"version 256", &key, ws, id, with("version", 256), E2eeError::InvalidPayload},
      {"nonce of 23 bytes", &key, ws, id, with("nonce", base64url_encode(std::vector<std::uint8_t>(23, 1))), E2eeError::InvalidPayload},
      {"nonce of 25 bytes", &key, ws, id, with("nonce", base64url_encode(std::vector<std::uint8_t>(25, 1))), E2eeError::InvalidPayload},
      {"padded nonce", &key, ws, id, with("nonce", envelope["nonce"].get<std::string>() + "=="), E2eeError::InvalidPayload},
      {"padded ciphertext", &key, ws, id, with("ciphertext", ciphertext + "="), E2eeError::InvalidPayload},
      {"'+' in the ciphertext", &key, ws, id, with("ciphertext", "+" + ciphertext.substr(1)), E2eeError::InvalidPayload},
      {"'/' in the ciphertext", &key, ws, id, with("ciphertext", "/" + ciphertext.substr(1)), E2eeError::InvalidPayload},
      {"space in the ciphertext", &key, ws, id, with("ciphertext", " " + ciphertext), E2eeError::InvalidPayload},
      {"non-zero trailing bits", &key, ws, id, with("ciphertext", "AB"), E2eeError::InvalidPayload},
      {"one byte of ciphertext", &key, ws, id, with("ciphertext", "AA"), E2eeError::AuthenticationFailed},
      {"missing member", &key, ws, id, [&] { auto e = envelope; e.erase("nonce"); return e.dump(); }(), E2eeError::InvalidPayload},
      {"repeated member", &key, ws, id, sealed->payload.substr(0, sealed->payload.size() - 1) + R"(,"nonce":"x"})",
       E2eeError::InvalidPayload},
      {"trailing comma", &key, ws, id, sealed->payload.substr(0, sealed->payload.size() - 1) + ",}", E2eeError::InvalidPayload},
      {"second value", &key, ws, id, sealed->payload + " {}", E2eeError::InvalidPayload},
      {"not JSON", &key, ws, id, "envelope", E2eeError::InvalidPayload},
  };
  for (const auto& c : cases) {
    auto opened = e2ee_open_envelope(*c.key, c.workspace_id, c.record_id, c.payload);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().message(), c.error.message()) << c.what;
  }
  // Accepted around the same payload: white space after it, members of other names, the array form.
  for (const std::string& payload :
       {sealed->payload + " \n", with("extra", json::parse(R"({"deep":[[1]]})")),
        json::array({1, envelope["key_id"], envelope["nonce"], envelope["ciphertext"]}).dump()})
    EXPECT_TRUE(e2ee_open_envelope(key, kWorkspaceId, sealed->record_id, payload)) << payload;
}

// A plaintext sealed by hand (with the record id in its associated data) and opened under that id.
std::expected<OpenedProtectedField, E2eeError> open_plaintext(std::string_view record_id, std::string_view plaintext) {
  const auto key = fixed_workspace_key();
  const auto nonce = counting_nonce();
  std::string ciphertext;
  EXPECT_TRUE(detail::aead_seal(key.key.bytes(), nonce, detail::bytes_of(plaintext),
                                e2ee_payload_aad(kWorkspaceId, record_id, key.key_id), ciphertext));
  const Envelope envelope{1, key.key_id, base64url_encode(nonce), base64url_encode(detail::bytes_of(ciphertext))};
  return e2ee_open_envelope(key, kWorkspaceId, record_id, ::json::to_text(envelope));
}

TEST(RecordFormat, PlaintextRules) {
  const auto key = fixed_workspace_key();
  const std::string id = e2ee_field_id(key, "sessions", "row-1", "title");
  const std::string head = R"({"table":"sessions","row_id":"row-1","field":"title",)";
  struct Case {
    std::string plaintext;
    std::optional<E2eeError> error;
  };
  const Case cases[] = {
      {head + R"("revision":1,"deleted":false,"value":1})", std::nullopt},  // no writer id: the empty text
      {head + R"("writer_id":"0123456789abcdef0123456789abcdef","revision":1,"deleted":false,"edited_at_ms":null,"value":1})",
       std::nullopt},
      {R"(["sessions","row-1","title","","1",false,null,1])", E2eeError::InvalidPayload},
      {R"(["sessions","row-1","title","",1,false,null,1])", std::nullopt},
      {R"(["sessions","row-1","title","",1,false,null])", E2eeError::InvalidPayload},
      {head + R"("writer_id":"0123456789ABCDEF0123456789ABCDEF","revision":1,"deleted":false,"value":1})",
       E2eeError::InvalidPayload},
      {head + R"("revision":1,"deleted":false,"edited_at_ms":-1,"value":1})", E2eeError::InvalidPayload},
      {head + R"("revision":1.5,"deleted":false,"value":1})", E2eeError::InvalidPayload},
      {head + R"("revision":1,"deleted":false})", E2eeError::InvalidPayload},
      {head + R"("revision":1,"deleted":0,"value":1})", E2eeError::InvalidPayload},
      {head + R"("revision":1,"deleted":false,"value":)" + std::string(127, '[') + std::string(127, ']') + "}",
       E2eeError::InvalidPayload},  // 128 levels with the record's own
      {head + R"("revision":1,"deleted":false,"value":)" + std::string(126, '[') + std::string(126, ']') + "}",
       std::nullopt},
      // Content of another record than the one it is opened as.
      {R"({"table":"sessions","row_id":"row-2","field":"title","revision":1,"deleted":false,"value":1})",
       E2eeError::AuthenticationFailed},
  };
  EXPECT_EQ(open_plaintext(id, cases[0].plaintext)->writer_id, "");
  for (const auto& c : cases) {
    auto opened = open_plaintext(id, c.plaintext);
    if (c.error) {
      ASSERT_FALSE(opened) << c.plaintext;
      EXPECT_EQ(opened.error(), *c.error) << c.plaintext;
    } else {
      ASSERT_TRUE(opened) << c.plaintext << ": " << opened.error();
    }
  }
}

TEST(RecordFormat, RingPicksTheKeyByIdBeforeTheVersion) {
  const auto recovery = fixed_recovery_key();
  WorkspaceKeyRing ring{*e2ee_workspace_key(recovery, "new"), {}};
  ring.earlier.push_back(*e2ee_workspace_key(recovery, kWorkspaceId));
  auto sealed = e2ee_seal_field(ring.earlier[0], kWorkspaceId, title_field());
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(e2ee_open_with_ring(ring, kWorkspaceId, sealed->record_id, sealed->payload));
  auto foreign = json::parse(sealed->payload);
  foreign["version"] = 2;
  foreign["key_id"] = "AAAAAAAAAAAAAAAAAAAAAA";
  EXPECT_EQ(e2ee_open_with_ring(ring, kWorkspaceId, sealed->record_id, foreign.dump()).error(), E2eeError::UnavailableKey);
  EXPECT_EQ(e2ee_open_envelope(ring.current, kWorkspaceId, sealed->record_id, foreign.dump()).error(),
            E2eeError::InvalidPayload);
}

}  // namespace
}  // namespace e2ee
