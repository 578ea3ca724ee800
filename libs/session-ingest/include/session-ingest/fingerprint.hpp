#pragma once
// The content fingerprint of an envelope, and the measure of its size.
#include <cstdint>
#include <string>
#include <string_view>

#include "session-ingest/records.hpp"

namespace session_ingest {

// The canonical text the fingerprint hashes: compact JSON, every member of every record present, every
// object's keys in ascending byte order, floats in their shortest form with the exponent's sign always
// written ("1e+16"), plain between 1e-5 and 1e16 ("0.00001", "1.0"). A stored format: fingerprints
// computed earlier are compared with it byte for byte.
std::string envelope_canonical_text(const SessionIngestEnvelope& envelope);

// SHA-256 of the canonical text as 64 lower-case hexadecimal digits.
std::string envelope_content_hash(const SessionIngestEnvelope& envelope);
std::string content_hash_of_canonical_text(std::string_view canonical_text);

// The length in bytes of the envelope as compact JSON in declaration order (what the size limit measures).
// It equals the canonical text's length: the same members and values, only in another order.
std::uint64_t envelope_json_length(const SessionIngestEnvelope& envelope);

}  // namespace session_ingest
