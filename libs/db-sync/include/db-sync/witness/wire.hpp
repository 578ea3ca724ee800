#pragma once
// The witness service's requests and replies as they travel. The records and their JSON forms are the
// sync relay's (one definition for both ends of the wire); the readers here are the client's, strict:
// exactly one JSON object with white space around it at most, exact keys, no key unknown or twice,
// sequences only as integers of 0 to 2^64 - 1, `initializedAt` of a page the only key that may be
// missing (or null).
#include <optional>
#include <string>
#include <string_view>

#include <sync-relay/wire.hpp>

namespace db_sync {

using sync_relay::PublishEvent;
using sync_relay::PublishRequest;
using sync_relay::PublishResponse;
using sync_relay::ReadEvent;
using sync_relay::ReadPage;
using sync_relay::WaitResponse;

// The largest witnessed payload a page may carry.
inline constexpr std::size_t kWitnessMaxPayloadBytes = sync_relay::kMaxPayloadBytes;

// The readers give nothing for a body that breaks a rule; the request procedure reports the
// operation's "response is invalid" error, not the reader's reason.
std::optional<ReadPage> witness_read_page_reply(std::string_view body);
std::optional<PublishResponse> witness_publish_reply(std::string_view body);
std::optional<WaitResponse> witness_wait_reply(std::string_view body);

// A publish body: compact, keys in the order `initialize`, `events` and `recordId`, `payloadHash`,
// `payload`, strings in standard JSON escaping.
std::string witness_publish_body_text(const PublishRequest& request);

}  // namespace db_sync
