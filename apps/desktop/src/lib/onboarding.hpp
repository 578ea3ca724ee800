#pragma once
// The onboarding request of a launch: "--onboarding <value>" (or "--onboarding=<value>") on the
// command line, else the ONBOARDING variable.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brevanto {

enum class OnboardingDecision { start_over, done, none };

// "1"/"true" → start_over, "0"/"false" → done. Digits (one optional leading "+") are a Unix time in
// seconds: start_over when it lies within 2.5 s of `now_ms` on either side. Anything else: none.
OnboardingDecision parse_onboarding_value(std::string_view value, std::int64_t now_ms);

// The value of the first "--onboarding" after the program path: the next argument, or the text after
// "=" with one matching pair of quotes removed. None when absent, empty or not valid UTF-8.
std::optional<std::string> onboarding_option(std::span<const std::string_view> args);

// The command line first; the environment's value only when the command line decides nothing.
OnboardingDecision onboarding_decision(std::span<const std::string_view> args, const char* env_value,
                                       std::int64_t now_ms);

}  // namespace brevanto
