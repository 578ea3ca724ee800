#include "sync-relay/wire.hpp"

#include <limits>

namespace sync_relay {

std::expected<PublishRequest, std::string> read_publish_request(std::string_view body) {
  auto request = json::from_text<PublishRequest>(body);
  if (!request) return std::unexpected("invalid publish request: " + request.error().to_string());
  if (request->events.size() > kMaxEventsPerPublish)
    return std::unexpected("invalid publish request: more than 64 events");
  const auto bounded_id = [](const std::string& text) { return !text.empty() && text.size() <= kMaxRecordIdBytes; };
  for (const auto& event : request->events) {
    if (event.payload.empty() || event.payload.size() > kMaxPayloadBytes)
      return std::unexpected("invalid publish request: a payload must be 1 to 16777216 bytes long");
    if (!bounded_id(event.record_id) || !bounded_id(event.payload_hash))
      return std::unexpected("invalid publish request: a recordId and a payloadHash must be 1 to 256 bytes long");
  }
  return std::move(*request);
}

namespace {
constexpr std::size_t kMaxEnrollmentText = 4096;
bool enrollment_text(const std::string& text) { return !text.empty() && text.size() <= kMaxEnrollmentText; }
}  // namespace

std::expected<EnrollmentCreate, std::string> read_enrollment_create(std::string_view body) {
  auto request = json::from_text<EnrollmentCreate>(body);
  if (!request) return std::unexpected("invalid enrollment request: " + request.error().to_string());
  if (!enrollment_text(request->public_key))
    return std::unexpected("invalid enrollment request: publicKey must be 1 to 4096 bytes long");
  return std::move(*request);
}

std::expected<EnrollmentSeal, std::string> read_enrollment_seal(std::string_view body) {
  auto request = json::from_text<EnrollmentSeal>(body);
  if (!request) return std::unexpected("invalid enrollment package: " + request.error().to_string());
  const auto& p = request->package;
  if (!enrollment_text(p.ephemeral_public_key) || !enrollment_text(p.nonce) || !enrollment_text(p.ciphertext))
    return std::unexpected("invalid enrollment package: its texts must be 1 to 4096 bytes long");
  return std::move(*request);
}

std::optional<std::uint64_t> parse_sequence(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

std::optional<std::uint64_t> take_parameter(std::string_view pair, std::string_view name) {
  if (!pair.starts_with(name) || pair.size() <= name.size() || pair[name.size()] != '=') return std::nullopt;
  return parse_sequence(pair.substr(name.size() + 1));
}

}  // namespace

std::optional<PageQuery> parse_page_query(std::string_view query, bool allow_through) {
  const auto amp = query.find('&');
  PageQuery parsed;
  auto after = take_parameter(query.substr(0, amp), "afterSequence");
  if (!after) return std::nullopt;
  parsed.after = *after;
  if (amp == std::string_view::npos) return parsed;
  if (!allow_through) return std::nullopt;
  auto through = take_parameter(query.substr(amp + 1), "throughSequence");
  if (!through) return std::nullopt;
  parsed.through = *through;
  return parsed;
}

}  // namespace sync_relay
