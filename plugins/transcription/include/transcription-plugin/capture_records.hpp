#pragma once
// What the front end sends to start and to reconfigure a capture session. Both records read from an
// object by their snake_case keys (members taken in ascending key order, unknown keys skipped) or from
// an array by position, with the strict reader's texts. They are only read, never written back.
#include <json/codec.hpp>
#include <json/read.hpp>
#include <json/schema.hpp>
#include <listener-core/session/types.hpp>
#include <transcript/segments.hpp>

#include <optional>
#include <string>
#include <vector>

namespace transcription_plugin {

using listener_core::Language;
using listener_core::TranscriptionMode;

struct CaptureParams {
  std::string session_id;
  std::optional<bool> retain_audio;
  std::vector<Language> languages;
  bool onboarding = false;
  std::string model;
  std::string base_url;
  std::string api_key;
  std::vector<std::string> keywords;
  std::optional<std::string> mic_device;
  std::optional<TranscriptionMode> transcription_mode;
  std::vector<std::string> participant_human_ids;
  std::optional<std::string> self_human_id;
};
constexpr auto json_schema(json::tag<CaptureParams>) {
  return json::record<CaptureParams>(
      "CaptureParams", json::field("session_id", &CaptureParams::session_id),
      json::field("retain_audio", &CaptureParams::retain_audio).or_default(),
      json::field("languages", &CaptureParams::languages), json::field("onboarding", &CaptureParams::onboarding),
      json::field("model", &CaptureParams::model), json::field("base_url", &CaptureParams::base_url),
      json::field("api_key", &CaptureParams::api_key), json::field("keywords", &CaptureParams::keywords),
      json::field("mic_device", &CaptureParams::mic_device).or_default(),
      json::field("transcription_mode", &CaptureParams::transcription_mode).or_default(),
      json::field("participant_human_ids", &CaptureParams::participant_human_ids).or_default(),
      json::field("self_human_id", &CaptureParams::self_human_id).or_default());
}

struct CaptureConfigUpdate {
  std::string session_id;
  std::vector<Language> languages;
  std::vector<std::string> participant_human_ids;
  std::optional<std::string> self_human_id;
  std::vector<transcript::IdentityAssignment> speaker_assignments;
};
constexpr auto json_schema(json::tag<CaptureConfigUpdate>) {
  return json::record<CaptureConfigUpdate>(
      "CaptureConfigUpdate", json::field("session_id", &CaptureConfigUpdate::session_id),
      json::field("languages", &CaptureConfigUpdate::languages),
      json::field("participant_human_ids", &CaptureConfigUpdate::participant_human_ids).or_default(),
      json::field("self_human_id", &CaptureConfigUpdate::self_human_id).or_default(),
      json::field("speaker_assignments", &CaptureConfigUpdate::speaker_assignments).or_default());
}

// A record read with its object members taken in ascending key order, whatever order they arrived in:
// which failure is reported first does not depend on how the front end ordered the keys.
template <class T>
struct KeyOrdered {
  T value;
};

// The root actor's start request: the fields moved over as read, no speaker assignments yet, and live
// transcription unless the front end asked for batch.
listener_core::SessionParams session_params_from(CaptureParams params);
listener_core::CaptureConfigUpdate config_update_from(CaptureConfigUpdate update);

}  // namespace transcription_plugin

template <class T>
struct json::Codec<transcription_plugin::KeyOrdered<T>> {
  template <class Src>
  static bool read(Src& src, transcription_plugin::KeyOrdered<T>& out) {
    nlohmann::json value;
    if (!json::Codec<nlohmann::json>::read(src, value)) return false;
    auto read = json::from_value<T>(value);
    if (!read) return src.fail(std::move(read.error().message));
    out.value = std::move(*read);
    return true;
  }
  template <class Out>
  static void write(Out& out, const transcription_plugin::KeyOrdered<T>& value) {
    json::Codec<T>::write(out, value.value);
  }
};
