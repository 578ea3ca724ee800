#pragma once
// The live preview of one recording: a task of its own that runs the provider session over a bounded
// channel of 32 PCM16 blocks (3.2 s of audio). The recorder offers blocks without waiting; a full or
// closed channel makes it give the preview up. A session that ends without a text tells the front end
// "previewUnavailable" once; a cancelled one tells it nothing.
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <async/cancel.hpp>
#include <async/mpsc.hpp>
#include <async/task.hpp>

#include "dictation-plugin/records.hpp"

namespace dictation {

inline constexpr std::size_t kPreviewAudioCapacity = 32;
inline constexpr std::chrono::seconds kPreviewFinishWait{15};

// Sends one JSON text on the updates channel of start_system_recording; false once it is gone.
using UpdateSender = std::function<bool(std::string json_text)>;

// One block of 16-bit little-endian PCM at 16 kHz, mono.
using PreviewAudioReceiver = async::MpscReceiver<std::string>;

// The provider session: streams the blocks until the channel ends, then gives the final text, or none
// on any failure. Dropping it (cancellation) closes the receiver.
using PreviewSession =
    std::function<async::Task<std::optional<std::string>>(PreviewConfig, PreviewAudioReceiver, UpdateSender)>;

struct PreviewHandle {
  async::CancelToken cancel;
  std::optional<async::MpscSender<std::string>> audio;
  async::JoinHandle<std::optional<std::string>> task;
};

// Each sample clamped to -1..1, times 32767, rounded half away from zero, as little-endian bytes.
std::string preview_pcm16(std::span<const float> block);

PreviewHandle start_dictation_preview(PreviewConfig config, UpdateSender updates, PreviewSession session);
// True when the block was queued; false when 32 blocks wait or the session has ended. Never waits.
bool send_preview_audio(PreviewHandle& handle, std::span<const float> block);
// Closes the audio channel and waits at most 15 s for the session's text; then cancels what is left.
async::Task<std::optional<std::string>> finish_dictation_preview(PreviewHandle handle);
// Ends the preview through its token; nothing reaches the front end.
void cancel_dictation_preview(PreviewHandle handle);

// The preview task: the session, cancellation looked at first.
async::Task<std::optional<std::string>> run_dictation_preview(PreviewConfig config, PreviewAudioReceiver audio,
                                                              async::CancelToken cancel, UpdateSender updates,
                                                              PreviewSession session);

}  // namespace dictation
