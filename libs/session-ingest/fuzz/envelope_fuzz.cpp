// libFuzzer entry: arbitrary bytes parsed as JSON and read as a session-ingest envelope, then measured,
// validated and fingerprinted. Besides crashes and leaks it checks that an envelope that reads writes
// text that reads back to the same envelope, with the same fingerprint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "session-ingest/fingerprint.hpp"
#include "session-ingest/records.hpp"
#include "session-ingest/validate.hpp"

namespace {

using session_ingest::SessionIngestEnvelope;

std::expected<SessionIngestEnvelope, json::Error> read(std::string_view text) {
  auto value = json::from_text<nlohmann::json>(text);
  if (!value) return std::unexpected(value.error());
  return session_ingest::ingest_record_from_value<SessionIngestEnvelope>(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto envelope = read(text);
  if (!envelope) return 0;
  const auto length = session_ingest::envelope_json_length(*envelope);
  (void)session_ingest::validate_ingest_envelope(envelope->workspace_id, *envelope, length);
  const std::string hash = session_ingest::envelope_content_hash(*envelope);
  if (hash.size() != 64) std::abort();
  auto again = read(json::to_text(*envelope));
  if (!again || !(*again == *envelope)) std::abort();
  if (session_ingest::envelope_content_hash(*again) != hash) std::abort();
  return 0;
}
