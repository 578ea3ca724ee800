#pragma once
// The "sfx" plugin: plays the start and stop sounds of a recording and a looping background track
// when the front end asks (commands play, stop, set_volume; the same operations below). Each playing
// sound has its own thread and output stream; a process-wide registry maps a sound to its player's
// command channel. Failures to open an output or decode a sound end the player quietly.
#include <audio-utils/playback.hpp>
#include <host/plugin.hpp>
#include <host/types.hpp>
#include <json/schema.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace sfx_plugin {

enum class AppSounds { StartRecording, StopRecording, BGM };

constexpr auto json_schema(json::tag<AppSounds>) {
  return json::string_enum<AppSounds>({{"StartRecording", AppSounds::StartRecording},
                                       {"StopRecording", AppSounds::StopRecording},
                                       {"BGM", AppSounds::BGM}});
}

// One fixed row per sound: the bytes compiled into the program, the default volume, looping.
struct SoundSpec {
  std::span<const std::uint8_t> bytes;
  float default_volume;
  bool loops;
};
SoundSpec sound_spec(AppSounds sound);

// The extension operations; none reports an error.
void play(AppSounds sound);
void stop(AppSounds sound);
void set_volume(AppSounds sound, float volume);

// Where players open their output (the PulseAudio opening by default); for tests.
using OutputOpener = std::function<std::expected<std::unique_ptr<audio_utils::OutputStream>, std::string>()>;
void set_output_opener(OutputOpener opener);

host::Plugin init_sfx_plugin();

}  // namespace sfx_plugin

template <>
struct host::Describe<sfx_plugin::AppSounds> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"AppSounds", host::StringEnum{{"StartRecording", "StopRecording", "BGM"}},
                      "A sound effect of the app."});
  }
};
