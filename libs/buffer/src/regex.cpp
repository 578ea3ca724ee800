#include "regex.hpp"

#include <base/panic.hpp>

#include <memory>
#include <string>

namespace buffer {

Regex::Regex(const char* pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error,
                        &offset, nullptr);
  if (!code_) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    base::panic(std::string("invalid pattern: ") + reinterpret_cast<const char*>(message));
  }
}

Regex::~Regex() { pcre2_code_free(code_); }

bool Regex::matches(std::string_view text) const { return find(text, 0).has_value(); }

std::optional<std::vector<std::pair<std::size_t, std::size_t>>> Regex::find(std::string_view text,
                                                                           std::size_t offset) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
  // A search that goes on from an earlier match has had its subject checked already.
  const uint32_t options = offset > 0 ? PCRE2_NO_UTF_CHECK : 0;
  const int found = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, options,
                                data.get(), nullptr);
  if (found <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (int i = 0; i < found; ++i) groups.emplace_back(ovector[2 * i], ovector[2 * i + 1]);
  return groups;
}

}  // namespace buffer
