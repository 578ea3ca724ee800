#pragma once
// The permissions extension on the application handle. Linux has no per-application privacy
// permission: the microphone and the computer's sound are answered by trial captures through the
// shared audio provider, the six others are "denied" and touch nothing; open and reset do nothing.
#include "permissions-plugin/models.hpp"

#include <async/core.hpp>
#include <host/app_handle.hpp>

#include <expected>
#include <string>

namespace permissions_plugin {

struct PermissionsError {
  enum class Kind { audio_capture, no_audio_provider };
  Kind kind;
  std::string capture_error;  // audio_capture: the provider's text
  std::string to_string() const;
};

class PermissionsExt {
 public:
  explicit PermissionsExt(host::AppHandle app) : app_(std::move(app)) {}

  async::Task<std::expected<void, PermissionsError>> open(Permission permission) const;
  // microphone / systemAudio: "authorized" when a trial capture starts, else "denied"; the others
  // "denied". A check of a permission whose probe is under way waits for that probe's outcome.
  async::Task<std::expected<PermissionStatus, PermissionsError>> check(Permission permission) const;
  // microphone / systemAudio: the trial capture's error; the computer's sound is probed while silence
  // plays on the default output, which ends with the probe whatever its outcome.
  async::Task<std::expected<void, PermissionsError>> request(Permission permission) const;
  async::Task<std::expected<void, PermissionsError>> reset(Permission permission) const;

 private:
  host::AppHandle app_;
};

}  // namespace permissions_plugin
