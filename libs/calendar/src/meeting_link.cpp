#include "calendar/meeting_link.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace calendar {

namespace {

constexpr std::array<std::string_view, 7> kPatterns = {
    R"(https://meet\.google\.com/[a-z0-9]{3,4}-[a-z0-9]{3,4}-[a-z0-9]{3,4})",
    R"(https://(?:[a-z0-9.\-]+\.)?zoom\.us/j/\d+(?:\?pwd=[a-zA-Z0-9.]+)?)",
    R"(https://teams\.microsoft\.com/l/meetup-join/[^\s<>"']+)",
    R"(https://teams\.live\.com/meet/[^\s<>"']+)",
    R"(https://(?:[a-z0-9.\-]+\.)?webex\.com/(?:meet|j\.php)[^\s<>"']*)",
    R"(https://(?:[a-z0-9.\-]+\.)?whereby\.com/[^\s<>"']+)",
    R"(https://app\.cal\.com/video/[a-zA-Z0-9]+)",
};

// Bounds on one search: the patterns are simple, so these only stop a pathological text.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

struct CompiledPatterns {
  std::array<pcre2_code*, kPatterns.size()> codes{};
  pcre2_match_context* context = nullptr;

  CompiledPatterns() {
    for (std::size_t i = 0; i < kPatterns.size(); ++i) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      codes[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPatterns[i].data()), kPatterns[i].size(),
                               PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
      if (!codes[i]) throw std::logic_error("a meeting-link pattern does not compile");
      pcre2_jit_compile(codes[i], PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
    }
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
  }
};

const CompiledPatterns& patterns() {
  static const CompiledPatterns compiled;  // built once, by the first caller
  return compiled;
}

}  // namespace

std::optional<std::string> extract_meeting_link(std::string_view text) {
  const auto& compiled = patterns();
  for (pcre2_code* code : compiled.codes) {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    const int found = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.get(),
                                  compiled.context);
    // A text that is not valid UTF-8 matches nothing (PCRE2 refuses it); so does a search past its limits.
    if (found < 0) continue;
    const PCRE2_SIZE* at = pcre2_get_ovector_pointer(match.get());
    return std::string(text.substr(at[0], at[1] - at[0]));
  }
  return std::nullopt;
}

}  // namespace calendar
