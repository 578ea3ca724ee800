#pragma once
// The error of the overlay and recording commands: a kind and, for three kinds, the cause's text.
#include <string>
#include <utility>

namespace dictation {

struct DictationError {
  enum class Kind { NotSupported, AlreadyActive, NotActive, CaptureFailed, RecordingFailed, TaskFailed, UnknownRecording };
  Kind kind = Kind::NotSupported;
  std::string cause;  // CaptureFailed, RecordingFailed, TaskFailed only

  static DictationError of(Kind kind, std::string cause = {}) { return DictationError{kind, std::move(cause)}; }
  // The text the front end sees.
  std::string text() const;
  std::string to_string() const { return text(); }
  bool operator==(const DictationError&) const = default;
};

}  // namespace dictation
