#pragma once
// The "dictation" plugin: eleven commands. Overlay: show, hide, set_phase, update_amplitude (read and
// ignored). Recording: start_recording, start_system_recording (level and preview updates on its
// `updates` channel), stop_recording, cancel_recording, discard_recording, over the managed Recorder
// and the app's listener_core::AudioProvider. Insertion: capture_target, insert_text, on the blocking
// pool. The plugin emits no events.
#include <filesystem>
#include <memory>
#include <mutex>

#include <host/plugin.hpp>
#include <host/window.hpp>

#include "dictation-plugin/insertion.hpp"
#include "dictation-plugin/preview.hpp"
#include "dictation-plugin/records.hpp"

namespace dictation {

inline constexpr std::string_view kOverlayLabel = "dictation-overlay";
inline constexpr double kOverlayWidth = 240;
inline constexpr double kOverlayHeight = 52;

// The overlay's place on a monitor: centred in the work area, its top edge 120 logical pixels above the
// work area's bottom (logical pixels of the monitor's scale).
host::LogicalPosition overlay_position(const host::Monitor& monitor);

// The overlay page's scripts: at creation (main frame, once the document is parsed) and on a phase change.
std::string overlay_init_script(Phase phase);
std::string overlay_phase_script(Phase phase);

// The overlay's stored phase ("recording" at the start).
struct OverlayPhase {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<Phase> phase = std::make_shared<Phase>(Phase::recording);
};

struct DictationPluginOptions {
  // The live preview's provider session; none: connect_dictation_preview.
  PreviewSession preview_session;
  // Where recordings go; empty: $TMPDIR or /tmp.
  std::filesystem::path temp_dir;
  // Focus, keys and typing; none: the desktop's (AT-SPI and XTest).
  std::optional<InsertionPlatform> insertion;
};

host::Plugin dictation_plugin_init(DictationPluginOptions options = {});

}  // namespace dictation
