#pragma once
// The "transcription" plugin: the front end's door to capture sessions (start, stop, reconfigure,
// state, snapshot, credentials, recovery chunks and clean-up outcomes), batch transcription stops and
// media pausing. Its set-up manages the plugin-wide records and spawns the root actor of the capture
// sessions, "listener_root_actor", without waiting for it.
#include "transcription-plugin/batch_sessions.hpp"
#include "transcription-plugin/capture_runtime.hpp"
#include "transcription-plugin/capture_state.hpp"

#include <host/permissions.hpp>
#include <host/plugin.hpp>
#include <listener/live_dispatch.hpp>
#include <listener-core/recorder/chunks.hpp>
#include <listener-core/session/children.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace transcription_plugin {

struct TranscriptionPluginOptions {
  // How sessions spawn their recorder, source and listener; without a listener every session is batch.
  std::shared_ptr<const listener_core::SessionChildren> children;
  // With these, sessions get the live listener, whose transcript and connection errors reach the front
  // end as capture events (a failed start is reported there too when `report_error` is empty).
  std::optional<listener::DispatchOptions> live_dispatch;
  // Measures leftover chunks of interrupted captures; empty: the recorder's own decoder.
  listener_core::AudioLengthDecoder decode_audio_length;
  // Asks other applications' media to pause when a capture starts (while media pausing is on); run on
  // the blocking pool. None: Player.Pause to the MPRIS players of the session bus.
  std::function<void()> pause_media;
  // The tray's part of a capture, called without waiting: a session became active (its live
  // transcription degraded or not); a capture ended (clearing the attention indicator or not).
  std::function<void(const host::AppHandle&, bool degraded)> tray_capture_started;
  std::function<void(const host::AppHandle&, bool clear_attention)> tray_capture_ended;
};

host::Plugin init_transcription_plugin(TranscriptionPluginOptions options = {});

// `children` with the live listener, whose transcript and connection errors reach the front end
// through `runtime` (a failed start too, when `dispatch.report_error` is empty).
std::shared_ptr<const listener_core::SessionChildren> with_live_listener(const listener_core::SessionChildren& children,
                                                                         listener::DispatchOptions dispatch,
                                                                         std::shared_ptr<CaptureRuntime> runtime);

// Declares "allow-<command>" and "deny-<command>" for every command of the plugin and grants the
// main window all of them.
void grant_main_window(host::PermissionTables& tables);

// Spawns the root actor with `runtime` and `audio` (logs root_actor_spawned or
// failed_to_spawn_root_actor); the actor stays reachable only through the registry.
async::Task<void> spawn_root_actor(std::shared_ptr<listener_core::ListenerRuntime> runtime,
                                   std::shared_ptr<listener_core::AudioProvider> audio,
                                   std::shared_ptr<const listener_core::SessionChildren> children,
                                   listener_core::AudioLengthDecoder decode_audio_length);

}  // namespace transcription_plugin
