#pragma once
// The progress of one audio import, sent to the front end as the event "audio-import-event":
// {"type":"audioImportProgress","session_id":"...","percentage":0.25}.
#include <functional>
#include <string>
#include <variant>

#include <json/json.hpp>

namespace fs_sync_core {

struct AudioImportStarted {
  std::string session_id;
  friend bool operator==(const AudioImportStarted&, const AudioImportStarted&) = default;
};
struct AudioImportProgress {
  std::string session_id;
  double percentage = 0;  // a fraction: 1.0 is the whole source
  friend bool operator==(const AudioImportProgress&, const AudioImportProgress&) = default;
};
struct AudioImportCompleted {
  std::string session_id;
  friend bool operator==(const AudioImportCompleted&, const AudioImportCompleted&) = default;
};
struct AudioImportFailed {
  std::string session_id;
  std::string error;
  friend bool operator==(const AudioImportFailed&, const AudioImportFailed&) = default;
};

constexpr auto json_schema(json::tag<AudioImportStarted>) {
  return json::record<AudioImportStarted>("variant AudioImportEvent::AudioImportStarted",
                                          json::field("session_id", &AudioImportStarted::session_id));
}
constexpr auto json_schema(json::tag<AudioImportProgress>) {
  return json::record<AudioImportProgress>("variant AudioImportEvent::AudioImportProgress",
                                           json::field("session_id", &AudioImportProgress::session_id),
                                           json::field("percentage", &AudioImportProgress::percentage));
}
constexpr auto json_schema(json::tag<AudioImportCompleted>) {
  return json::record<AudioImportCompleted>("variant AudioImportEvent::AudioImportCompleted",
                                            json::field("session_id", &AudioImportCompleted::session_id));
}
constexpr auto json_schema(json::tag<AudioImportFailed>) {
  return json::record<AudioImportFailed>("variant AudioImportEvent::AudioImportFailed",
                                         json::field("session_id", &AudioImportFailed::session_id),
                                         json::field("error", &AudioImportFailed::error));
}

struct AudioImportEvent : std::variant<AudioImportStarted, AudioImportProgress, AudioImportCompleted, AudioImportFailed> {
  using variant::variant;
};

constexpr auto json_schema(json::tag<AudioImportEvent>) {
  return json::internally_tagged<AudioImportEvent>(
      "AudioImportEvent", "type", json::alternative<AudioImportStarted>("audioImportStarted"),
      json::alternative<AudioImportProgress>("audioImportProgress"),
      json::alternative<AudioImportCompleted>("audioImportCompleted"),
      json::alternative<AudioImportFailed>("audioImportFailed"));
}

// Called synchronously, on the thread that runs the import, once per event.
using AudioImportEmitter = std::function<void(AudioImportEvent)>;

}  // namespace fs_sync_core
