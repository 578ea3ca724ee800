#pragma once
// A loopback platform whose connection always fails with `reason`.
#include <string>

#include "audio-actual/speaker.hpp"

namespace audio_actual::testing {

struct RefusingPlatform final : LoopbackPlatform {
  explicit RefusingPlatform(std::string why) : reason(std::move(why)) {}
  std::expected<void, std::string> connect() override { return std::unexpected(reason); }
  std::expected<std::string, std::string> choose_endpoint() override { return std::unexpected(std::string("unused")); }
  std::expected<std::unique_ptr<LoopbackEndpoint>, std::string> open(const std::string&) override {
    return std::unexpected(std::string("unused"));
  }
  std::string reason;
};

}  // namespace audio_actual::testing
