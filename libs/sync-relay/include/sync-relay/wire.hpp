#pragma once
// The witness requests and replies as they travel, and the strict readers of what clients send.
#include <json/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sync_relay {

inline constexpr std::size_t kMaxPayloadBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxEventsPerPublish = 64;
// Record ids and payload hashes: 1 to 256 bytes (the app's ids are UUIDs, its hashes 43 characters).
inline constexpr std::size_t kMaxRecordIdBytes = 256;

struct PublishEvent {
  std::string record_id;
  std::string payload_hash;
  std::string payload;
};
constexpr auto json_schema(json::tag<PublishEvent>) {
  return json::record<PublishEvent>("PublishEvent", json::field("recordId", &PublishEvent::record_id),
                                    json::field("payloadHash", &PublishEvent::payload_hash),
                                    json::field("payload", &PublishEvent::payload))
      .deny_unknown_fields();
}

struct PublishRequest {
  bool initialize = false;
  std::vector<PublishEvent> events;
};
constexpr auto json_schema(json::tag<PublishRequest>) {
  return json::record<PublishRequest>("PublishRequest", json::field("initialize", &PublishRequest::initialize),
                                      json::field("events", &PublishRequest::events))
      .deny_unknown_fields();
}

struct ReadEvent {
  std::uint64_t sequence = 0;
  std::string record_id;
  std::string payload_hash;
  std::string payload;
};
constexpr auto json_schema(json::tag<ReadEvent>) {
  return json::record<ReadEvent>("ReadEvent", json::field("sequence", &ReadEvent::sequence),
                                 json::field("recordId", &ReadEvent::record_id),
                                 json::field("payloadHash", &ReadEvent::payload_hash),
                                 json::field("payload", &ReadEvent::payload))
      .deny_unknown_fields();
}

struct ReadPage {
  bool initialized = false;
  std::optional<std::string> initialized_at;  // absent from the text when none
  std::uint64_t head_sequence = 0;
  std::uint64_t through_sequence = 0;
  std::uint64_t next_after_sequence = 0;
  std::vector<ReadEvent> events;
};
constexpr auto json_schema(json::tag<ReadPage>) {
  return json::record<ReadPage>("ReadPage", json::field("initialized", &ReadPage::initialized),
                                json::field("initializedAt", &ReadPage::initialized_at).skip_if_none(),
                                json::field("headSequence", &ReadPage::head_sequence),
                                json::field("throughSequence", &ReadPage::through_sequence),
                                json::field("nextAfterSequence", &ReadPage::next_after_sequence),
                                json::field("events", &ReadPage::events))
      .deny_unknown_fields();
}

struct PublishResponse {
  std::string initialized_at;
  std::uint64_t head_sequence = 0;
};
constexpr auto json_schema(json::tag<PublishResponse>) {
  return json::record<PublishResponse>("PublishResponse",
                                       json::field("initializedAt", &PublishResponse::initialized_at),
                                       json::field("headSequence", &PublishResponse::head_sequence))
      .deny_unknown_fields();
}

struct WaitResponse {
  bool initialized = false;
  std::uint64_t head_sequence = 0;
};
constexpr auto json_schema(json::tag<WaitResponse>) {
  return json::record<WaitResponse>("WaitResponse", json::field("initialized", &WaitResponse::initialized),
                                    json::field("headSequence", &WaitResponse::head_sequence))
      .deny_unknown_fields();
}

struct EnrollmentPackage {
  std::string ephemeral_public_key;
  std::string nonce;
  std::string ciphertext;
};
constexpr auto json_schema(json::tag<EnrollmentPackage>) {
  return json::record<EnrollmentPackage>("E2eeDeviceEnrollmentPackage",
                                         json::field("ephemeralPublicKey", &EnrollmentPackage::ephemeral_public_key),
                                         json::field("nonce", &EnrollmentPackage::nonce),
                                         json::field("ciphertext", &EnrollmentPackage::ciphertext))
      .deny_unknown_fields();
}

struct EnrollmentCreate {
  std::string public_key;
};
constexpr auto json_schema(json::tag<EnrollmentCreate>) {
  return json::record<EnrollmentCreate>("EnrollmentCreate", json::field("publicKey", &EnrollmentCreate::public_key))
      .deny_unknown_fields();
}

struct EnrollmentSeal {
  EnrollmentPackage package;
};
constexpr auto json_schema(json::tag<EnrollmentSeal>) {
  return json::record<EnrollmentSeal>("EnrollmentSeal", json::field("package", &EnrollmentSeal::package))
      .deny_unknown_fields();
}

// One enrollment request as the routes answer it; `package` only while sealed.
struct Enrollment {
  std::string request_id;
  std::string expires_at;
  std::string status;  // "pending", "sealed" or "consumed"
  std::optional<EnrollmentPackage> package;
};
constexpr auto json_schema(json::tag<Enrollment>) {
  return json::record<Enrollment>("Enrollment", json::field("requestId", &Enrollment::request_id),
                                  json::field("expiresAt", &Enrollment::expires_at),
                                  json::field("status", &Enrollment::status),
                                  json::field("package", &Enrollment::package).skip_if_none());
}

// One pending request in the account's list.
struct PendingEnrollment {
  std::string request_id;
  std::string public_key;
  std::string created_at;
  std::string expires_at;
};
constexpr auto json_schema(json::tag<PendingEnrollment>) {
  return json::record<PendingEnrollment>("PendingEnrollment", json::field("requestId", &PendingEnrollment::request_id),
                                         json::field("publicKey", &PendingEnrollment::public_key),
                                         json::field("createdAt", &PendingEnrollment::created_at),
                                         json::field("expiresAt", &PendingEnrollment::expires_at));
}

// A publish body: exactly one PublishRequest object (exact keys, none repeated), at most 64 events,
// every payload 1 to 16,777,216 bytes, every record id and payload hash 1 to 256 bytes. The error is a
// sentence for the client.
std::expected<PublishRequest, std::string> read_publish_request(std::string_view body);

// Enrollment bodies: exact keys, texts of 1 to 4096 bytes.
std::expected<EnrollmentCreate, std::string> read_enrollment_create(std::string_view body);
std::expected<EnrollmentSeal, std::string> read_enrollment_seal(std::string_view body);

// A sequence in a query: decimal digits of a u64, no sign, no leading zero.
std::optional<std::uint64_t> parse_sequence(std::string_view text);

struct PageQuery {
  std::uint64_t after = 0;
  std::optional<std::uint64_t> through;
};
// "afterSequence=N" optionally followed by "&throughSequence=M" (`allow_through` false: the first only).
std::optional<PageQuery> parse_page_query(std::string_view query, bool allow_through);

}  // namespace sync_relay
