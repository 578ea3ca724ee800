#include "tessarin-client/provider_records.hpp"

#include "tessarin-client/local_bridge_errors.hpp"

#include <json/error.hpp>

namespace tessarin_client {

std::vector<std::pair<std::string, std::string>> mistral_batch_form_fields(const std::optional<std::string>& model) {
  const bool fallback = !model || *model == "cloud" || *model == "auto" || *model == "voxtral-mini-transcribe-realtime-2602";
  return {{"model", fallback ? std::string("voxtral-mini-2602") : *model},
          {"response_format", "verbose_json"},
          {"diarize", "true"},
          {"timestamp_granularities", "segment"}};
}

namespace {

std::string_view step_name(LiveBridgeStep step) {
  switch (step) {
    case LiveBridgeStep::StartJoin: return "StartJoin";
    case LiveBridgeStep::Start: return "Start";
    case LiveBridgeStep::AppendJoin: return "AppendJoin";
    case LiveBridgeStep::Append: return "Append";
    case LiveBridgeStep::FinalizeJoin: return "FinalizeJoin";
    case LiveBridgeStep::Finalize: return "Finalize";
  }
  return "";
}

std::string_view step_suffix(LiveBridgeStep step) {
  switch (step) {
    case LiveBridgeStep::StartJoin: return "start_join_failed";
    case LiveBridgeStep::Start: return "start_failed";
    case LiveBridgeStep::AppendJoin: return "append_join_failed";
    case LiveBridgeStep::Append: return "append_failed";
    case LiveBridgeStep::FinalizeJoin: return "finalize_join_failed";
    case LiveBridgeStep::Finalize: return "finalize_failed";
  }
  return "";
}

}  // namespace

std::string LiveBridgeError::to_string() const {
  const std::string_view engine_name = engine == LiveBridgeEngine::apple_speech ? "apple_speech" : "sorvel";
  return std::string(engine_name) + "_live_" + std::string(step_suffix(step)) + ": " + text;
}

std::string LiveBridgeError::debug_string() const { return std::string(step_name(step)) + "(" + quoted_literal(text) + ")"; }

std::string quoted_literal(std::string_view text) { return json::quoted_text(text); }

std::string task_cancelled_text(std::uint64_t id) { return "task " + std::to_string(id) + " was cancelled"; }

std::string task_panicked_text(std::uint64_t id, const std::string* message) {
  std::string text = "task " + std::to_string(id) + " panicked";
  if (message) text += " with message " + quoted_literal(*message);
  return text;
}

}  // namespace tessarin_client
