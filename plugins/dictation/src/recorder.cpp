#include "dictation-plugin/recorder.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <async/clock.hpp>
#include <async/select.hpp>
#include <base/utf8.hpp>

#include "dictation-plugin/wav_writer.hpp"

namespace dictation {
namespace {

using Kind = DictationError::Kind;

struct RecordingInputs {
  std::filesystem::path path;
  audio_actual::CaptureStream mic;
  std::optional<PreviewConfig> preview;
  UpdateSender updates;
  async::CancelToken stop_token;
  std::shared_ptr<std::atomic<bool>> finish_flag;
  PreviewSession preview_session;
};

// A new empty file of the recorder's name form, created exclusively (mkstemps: mode 0600, O_EXCL, a
// fresh random name when one is taken).
std::expected<std::filesystem::path, std::string> create_recording_file(const std::filesystem::path& dir) {
  std::string pattern = (dir / "corvane-dictation-XXXXXX.wav").string();
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  ::close(fd);
  return std::filesystem::path(pattern);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::span<const float> frame_block(const audio_actual::CaptureFrame& frame) {
  const auto& chosen = frame.mic_aec ? frame.mic_aec : frame.mic;
  if (!chosen) return {};
  return std::span<const float>(chosen->data(), chosen->size());
}

async::Task<std::expected<RecordedAudio, DictationError>> run_recording(RecordingInputs in) {
  std::optional<audio_actual::CaptureStream> mic(std::move(in.mic));
  std::optional<PreviewHandle> preview;
  if (in.preview && in.updates && in.preview_session) {
    preview = start_dictation_preview(std::move(*in.preview), in.updates, in.preview_session);
  }
  auto fail = [&](DictationError error, std::optional<WavWriter>& writer) {
    writer.reset();
    if (preview) cancel_dictation_preview(std::move(*preview));
    preview.reset();
    mic.reset();
    remove_quietly(in.path);
    return std::unexpected(std::move(error));
  };

  std::optional<WavWriter> writer;
  if (auto opened = WavWriter::create(in.path)) {
    writer.emplace(std::move(*opened));
  } else {
    co_return fail(DictationError::of(Kind::RecordingFailed, opened.error()), writer);
  }
  const auto deadline = async::Clock::global().now() + kRecordingLimit;
  std::uint64_t samples = 0;

  for (;;) {
    auto event = co_await async::select_fair(in.stop_token.cancelled(), async::sleep_until(deadline), mic->next());
    if (event.index() != 2) break;
    auto item = std::get<2>(std::move(event));
    if (!item) break;
    if (auto* error = std::get_if<audio_actual::CaptureError>(&*item)) {
      co_return fail(DictationError::of(Kind::CaptureFailed, error->to_string()), writer);
    }
    const auto block = frame_block(std::get<audio_actual::CaptureFrame>(*item));
    if (auto written = writer->write_samples(block.data(), block.size()); !written) {
      co_return fail(DictationError::of(Kind::RecordingFailed, written.error()), writer);
    }
    samples += block.size();
    if (!in.updates) continue;
    (void)in.updates(write_recording_update(AmplitudeUpdate{block_level(block)}));
    if (preview && !send_preview_audio(*preview, block)) {
      cancel_dictation_preview(std::move(*preview));
      preview.reset();
    }
  }

  if (auto completed = writer->finalize(); !completed) {
    co_return fail(DictationError::of(Kind::RecordingFailed, completed.error()), writer);
  }
  writer.reset();
  mic.reset();

  std::optional<std::string> transcript;
  if (preview && in.finish_flag->load()) {
    transcript = co_await finish_dictation_preview(std::move(*preview));
  } else if (preview) {
    cancel_dictation_preview(std::move(*preview));
  }
  co_return RecordedAudio{base::to_valid_utf8(in.path.string()), duration_ms_for(samples), std::move(transcript)};
}

}  // namespace

double block_level(std::span<const float> block) {
  double sum = 0;
  for (float sample : block) sum += static_cast<double>(sample) * static_cast<double>(sample);
  const double rms = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(block.size(), 1)));
  return std::clamp(rms * 8.0, 0.0, 1.0);
}

std::uint64_t duration_ms_for(std::uint64_t samples) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t product = samples > kMax / 1000 ? kMax : samples * 1000;
  return product / kDictationSampleRate;
}

Recorder::Recorder(PreviewSession preview_session, std::filesystem::path temp_dir)
    : preview_session_(std::move(preview_session)), temp_dir_(std::move(temp_dir)) {}

std::filesystem::path Recorder::temp_dir() const {
  if (!temp_dir_.empty()) return temp_dir_;
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : dir;
}

void Recorder::free_reservation() {
  std::lock_guard lock(active_mutex_);
  if (std::holds_alternative<Reserved>(active_)) active_ = std::monostate{};
}

async::Task<std::expected<void, DictationError>> Recorder::start(std::shared_ptr<listener_core::AudioProvider> audio,
                                                                 std::optional<std::string> device, std::string owner,
                                                                 std::optional<PreviewConfig> preview,
                                                                 UpdateSender updates) {
  {
    std::lock_guard lock(active_mutex_);
    if (!std::holds_alternative<std::monostate>(active_)) co_return std::unexpected(DictationError::of(Kind::AlreadyActive));
    active_ = Reserved{owner};
  }
  auto mic = co_await async::run_blocking([&audio, &device]() -> std::expected<audio_actual::CaptureStream, std::string> {
    if (!audio) return std::unexpected(std::string("no audio device layer"));
    return audio->open_mic_stream(device, kDictationSampleRate, kDictationBlockSize);
  });
  if (!mic) {
    free_reservation();
    co_return std::unexpected(DictationError::of(Kind::CaptureFailed, mic.error()));
  }
  auto path = create_recording_file(temp_dir());
  if (!path) {
    free_reservation();
    co_return std::unexpected(DictationError::of(Kind::RecordingFailed, path.error()));
  }
  async::CancelToken stop_token;
  auto finish_flag = std::make_shared<std::atomic<bool>>(false);
  if (!updates) preview.reset();
  auto task = async::spawn(run_recording(RecordingInputs{*path, std::move(*mic), std::move(preview), std::move(updates),
                                                         stop_token, finish_flag, preview_session_}));
  std::lock_guard lock(active_mutex_);
  active_ = ActiveRecording{std::move(owner), stop_token, std::move(finish_flag), std::move(task)};
  co_return std::expected<void, DictationError>{};
}

std::expected<std::optional<Recorder::ActiveRecording>, DictationError> Recorder::take_active_recording(
    const std::string& owner) {
  std::lock_guard lock(active_mutex_);
  if (std::holds_alternative<std::monostate>(active_)) return std::optional<ActiveRecording>{};
  if (auto* reserved = std::get_if<Reserved>(&active_)) {
    // Still starting: the owner's own start has not returned yet, so there is nothing to take.
    if (reserved->owner == owner) return std::optional<ActiveRecording>{};
    return std::unexpected(DictationError::of(Kind::AlreadyActive));
  }
  auto& active = std::get<ActiveRecording>(active_);
  if (active.owner != owner) return std::unexpected(DictationError::of(Kind::AlreadyActive));
  std::optional<ActiveRecording> taken(std::move(active));
  active_ = std::monostate{};
  return taken;
}

async::Task<std::expected<RecordedAudio, DictationError>> Recorder::stop(std::string owner) {
  auto taken = take_active_recording(owner);
  if (!taken) co_return std::unexpected(taken.error());
  if (!*taken) co_return std::unexpected(DictationError::of(Kind::NotActive));
  auto& recording = **taken;
  recording.finish_flag->store(true);
  recording.stop_token.cancel();
  auto output = co_await recording.task.join();
  if (!output) co_return std::unexpected(DictationError::of(Kind::TaskFailed, output.error().to_string()));
  if (!*output) co_return std::unexpected(output->error());
  {
    std::lock_guard lock(finished_mutex_);
    finished_.insert(std::filesystem::path((*output)->file_path));
  }
  co_return std::move(**output);
}

async::Task<std::expected<void, DictationError>> Recorder::cancel(std::string owner) {
  auto taken = take_active_recording(owner);
  if (!taken) co_return std::unexpected(taken.error());
  if (!*taken) co_return std::expected<void, DictationError>{};
  auto& recording = **taken;
  recording.stop_token.cancel();
  auto output = co_await recording.task.join();
  if (!output) co_return std::unexpected(DictationError::of(Kind::TaskFailed, output.error().to_string()));
  if (*output) remove_quietly((*output)->file_path);
  co_return std::expected<void, DictationError>{};
}

std::expected<void, DictationError> Recorder::discard(const std::string& file_path) {
  {
    std::lock_guard lock(finished_mutex_);
    if (finished_.erase(std::filesystem::path(file_path)) == 0) {
      return std::unexpected(DictationError::of(Kind::UnknownRecording));
    }
  }
  std::error_code error;
  std::filesystem::remove(file_path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return std::unexpected(DictationError::of(Kind::RecordingFailed, error.message()));
  }
  return {};
}

}  // namespace dictation
