#pragma once
// Redaction of log text: personal data and credentials are replaced by fixed markers before any
// line reaches the console, app.log or a crash report.
//
// Applied in this order (each step sees the result of the one before):
//   1. the user's home folder (plain, case-sensitive substring)        -> "[HOME]"
//   2. e-mail addresses                                                -> "[EMAIL_REDACTED]"
//   3. IPv4-shaped groups, 4. IPv6-shaped groups                       -> "[IP_REDACTED]"
//   5. UUIDs                                                           -> "[ID_REDACTED]"
//   6. the value after "bearer "                                       -> "[SECRET_REDACTED]"
//   7. the value after a credential-named key and "=" or ":"          -> "[SECRET_REDACTED]"
//      (a name is_secret_field_name accepts, or "api key"; so access_token, x-api-key and
//      clientSecret count too; the key may be quoted, also with escaped quotes as inside a quoted
//      field; a quoted value is replaced up to its closing quote, an unquoted one when it has 8 or
//      more of the characters a-z A-Z 0-9 . _ ~ + / = -).
// Steps 3 to 6 are Unicode-aware regular expressions (PCRE2, compiled once, JIT); steps 2 and 7 are
// linear scanners, so that long lines cannot make them quadratic.
// Key words, separators and quotes stay as written; only the value is replaced.
#include <optional>
#include <string>
#include <string_view>

namespace tracing {

inline constexpr std::string_view HOME_MARKER = "[HOME]";
inline constexpr std::string_view EMAIL_MARKER = "[EMAIL_REDACTED]";
inline constexpr std::string_view IP_MARKER = "[IP_REDACTED]";
inline constexpr std::string_view ID_MARKER = "[ID_REDACTED]";
inline constexpr std::string_view SECRET_MARKER = "[SECRET_REDACTED]";

// Pure; never fails. `home` is the user's home folder as text (absent, empty or "/" skips step 1).
std::string redact_log_text(std::string_view text, const std::optional<std::string>& home);

// redact_log_text with the home folder looked up now.
std::string redact_text(std::string_view text);

// The user's home folder as the redaction uses it: without a trailing "/", absent when unknown.
std::optional<std::string> home_for_redaction();

// The text lower-cased as far as that can make ASCII (A-Z, KELVIN SIGN to "k", U+0130 to "i" +
// U+0307): what full Unicode lower-casing gives for a test against ASCII phrases.
std::string lower_for_phrases(std::string_view text);

// True when the lower-cased text contains one of the providers' account and billing rejections
// ("insufficient_quota", "invalid api key", ...). Lines that do are never written to the log.
bool is_expected_provider_error(std::string_view text);

// True for a field name whose value is a credential whatever it looks like: names ending in token,
// secret, password, passwd, authorization, apikey / api_key / api-key, or "_key" / "-key"
// (case-insensitive; "max_tokens" and "key" are not).
bool is_secret_field_name(std::string_view name);

// Log output as it may be written: ill-formed UTF-8 replaced by U+FFFD, every line that carries an
// expected provider error dropped, every other line redacted. Lines end at "\n", which is kept.
std::string redact_log_lines(std::string_view text, const std::optional<std::string>& home);

}  // namespace tracing
