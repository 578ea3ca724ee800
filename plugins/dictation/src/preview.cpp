#include "dictation-plugin/preview.hpp"

#include <algorithm>
#include <cmath>

#include <async/clock.hpp>
#include <async/select.hpp>

namespace dictation {

std::string preview_pcm16(std::span<const float> block) {
  std::string bytes;
  bytes.resize(block.size() * 2);
  for (std::size_t i = 0; i < block.size(); ++i) {
    const double clamped = std::clamp(static_cast<double>(block[i]), -1.0, 1.0);
    const auto value = static_cast<std::int16_t>(std::clamp(std::round(clamped * 32767.0), -32768.0, 32767.0));
    const auto bits = static_cast<std::uint16_t>(value);
    bytes[2 * i] = static_cast<char>(bits & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(bits >> 8);
  }
  return bytes;
}

async::Task<std::optional<std::string>> run_dictation_preview(PreviewConfig config, PreviewAudioReceiver audio,
                                                              async::CancelToken cancel, UpdateSender updates,
                                                              PreviewSession session) {
  if (cancel.is_cancelled()) co_return std::nullopt;
  auto outcome = co_await async::select(cancel.cancelled(), session(std::move(config), std::move(audio), updates));
  if (outcome.index() == 0 || cancel.is_cancelled()) co_return std::nullopt;
  auto text = std::get<1>(std::move(outcome));
  if (!text && updates) (void)updates(write_recording_update(PreviewUnavailableUpdate{}));
  co_return text;
}

PreviewHandle start_dictation_preview(PreviewConfig config, UpdateSender updates, PreviewSession session) {
  auto [sender, receiver] = async::mpsc_bounded<std::string>(kPreviewAudioCapacity);
  async::CancelToken cancel;
  auto task = async::spawn(run_dictation_preview(std::move(config), std::move(receiver), cancel, std::move(updates),
                                                 std::move(session)));
  return PreviewHandle{cancel, std::move(sender), std::move(task)};
}

bool send_preview_audio(PreviewHandle& handle, std::span<const float> block) {
  if (!handle.audio) return false;
  return handle.audio->try_send(preview_pcm16(block)).has_value();
}

async::Task<std::optional<std::string>> finish_dictation_preview(PreviewHandle handle) {
  handle.audio.reset();
  auto joined = co_await async::timeout(kPreviewFinishWait, handle.task.join());
  cancel_dictation_preview(std::move(handle));
  if (!joined || !*joined) co_return std::nullopt;
  co_return std::move(**joined);
}

void cancel_dictation_preview(PreviewHandle handle) {
  handle.cancel.cancel();
  handle.audio.reset();
  handle.task.detach();
}

}  // namespace dictation
