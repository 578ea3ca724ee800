#include "lib/onboarding.hpp"

#include "utf8_text.hpp"

#include <base/utf8.hpp>
#include <charconv>
#include <cstdlib>

namespace brevanto {

namespace {

constexpr std::int64_t kRecentMs = 2500;

std::string_view unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

OnboardingDecision parse_onboarding_value(std::string_view value, std::int64_t now_ms) {
  if (value == "1" || value == "true") return OnboardingDecision::start_over;
  if (value == "0" || value == "false") return OnboardingDecision::done;
  std::string_view digits = value.starts_with("+") ? value.substr(1) : value;
  if (digits.empty()) return OnboardingDecision::none;
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (error != std::errc() || end != digits.data() + digits.size()) return OnboardingDecision::none;
  if (seconds > static_cast<std::uint64_t>(INT64_MAX / 1000)) return OnboardingDecision::none;
  const std::int64_t at_ms = static_cast<std::int64_t>(seconds) * 1000;
  return std::llabs(now_ms - at_ms) < kRecentMs ? OnboardingDecision::start_over : OnboardingDecision::none;
}

std::optional<std::string> onboarding_option(std::span<const std::string_view> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::optional<std::string_view> value;
    if (args[i] == "--onboarding") {
      if (i + 1 < args.size()) value = args[i + 1];
    } else if (args[i].starts_with("--onboarding=")) {
      value = unquoted(args[i].substr(std::string_view("--onboarding=").size()));
    } else {
      continue;
    }
    if (!value || value->empty() || !base::is_valid_utf8(*value)) return std::nullopt;
    return std::string(*value);
  }
  return std::nullopt;
}

OnboardingDecision onboarding_decision(std::span<const std::string_view> args, const char* env_value,
                                       std::int64_t now_ms) {
  if (auto option = onboarding_option(args)) {
    auto decision = parse_onboarding_value(*option, now_ms);
    if (decision != OnboardingDecision::none) return decision;
  }
  if (env_value && base::is_valid_utf8(env_value)) return parse_onboarding_value(env_value, now_ms);
  return OnboardingDecision::none;
}

}  // namespace brevanto
