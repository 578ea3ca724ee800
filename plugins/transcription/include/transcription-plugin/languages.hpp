#pragma once
// Which providers transcribe which languages, live and in batch, from the provider table. Besides
// the table's ids the commands know "custom" (always supported), the on-device engines "sorvel" and
// "apple-speech", and "dalmeric", read as "corvane". Failures are texts for the front end.
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace transcription_plugin {

enum class SupportMode { live, batch };

std::expected<bool, std::string> is_supported_languages(SupportMode mode, const std::string& provider,
                                                        const std::optional<std::string>& model,
                                                        const std::vector<std::string>& languages);
// The supporting candidates of the mode, best level first (candidate order among equals).
std::expected<std::vector<std::string>, std::string> suggest_providers_for_languages(
    SupportMode mode, const std::vector<std::string>& languages);
// Two-letter codes, ascending, no duplicates.
std::vector<std::string> list_documented_language_codes(SupportMode mode);

}  // namespace transcription_plugin
