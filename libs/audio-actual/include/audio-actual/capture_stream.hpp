#pragma once
// Capture streams: the frames of one capture, handed to their consumer through a channel of 32 items.
// A frame pairs a microphone chunk with a system-audio chunk (zeros for the side a single-source stream
// does not capture) and, in a joined stream with echo cancellation, the echo-cancelled microphone. The
// last item of a stream that ends by itself is its CaptureError. Each stream runs as one task on the
// current runtime; dropping the handle cancels it. Log target "audio_actual::capture".
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <aec/processor.hpp>
#include <async/cancel.hpp>
#include <async/core.hpp>
#include <async/mpsc.hpp>
#include <async/task.hpp>
#include <resampler/cubic.hpp>

#include "audio-actual/capture_error.hpp"
#include "audio-actual/run_pool.hpp"

namespace audio_actual {

using SharedSamples = std::shared_ptr<const std::vector<float>>;

// `samples` shared, their buffer given back to `pool` once the last holder lets go (the holder itself
// comes from the shared pool), so that frames made at a steady rate allocate nothing.
SharedSamples pooled_samples(std::shared_ptr<RunPool> pool, std::vector<float> samples);

struct CaptureFrame {
  SharedSamples mic;
  SharedSamples speaker;
  SharedSamples mic_aec;  // null when absent
  // Samples of `mic` the capture filled in with zeros because the microphone delivered nothing for
  // that time (the joiner releasing the system audio alone): the microphone's own lost audio.
  std::size_t mic_filled = 0;
};

using CaptureItem = std::variant<CaptureFrame, CaptureError>;

inline constexpr std::size_t kCaptureChannelCapacity = 32;

// A chunk reader over one device: chunks of the stream's length at its rate (the last one may be
// shorter), a resampler error, or nullopt once the device has ended. A read abandoned while it waits
// loses nothing.
class ChunkSource {
 public:
  using Result = std::expected<std::vector<float>, resampler::ResampleError>;
  virtual ~ChunkSource() = default;  // stops the device
  virtual async::Task<std::optional<Result>> next() = 0;
  // Where a chunk's storage goes back once the frames holding it are let go of (none: it is freed).
  virtual std::shared_ptr<RunPool> chunk_buffers() const { return nullptr; }
};

enum class SourceKind { Mic, System };

// Echo cancellation of a joined stream, made once when its task starts: the reference alignment, the
// canceller and the residual suppression together. It gets every pair undelayed. Null result: no
// echo-cancelled chunk for this pair.
class EchoPath {
 public:
  virtual ~EchoPath() = default;
  virtual SharedSamples process(const SharedSamples& mic, const SharedSamples& speaker) = 0;
};
// Builds the echo path for a stream rate, or gives the canceller's error text.
using EchoPathFactory = std::function<std::expected<std::unique_ptr<EchoPath>, std::string>(std::uint32_t)>;
// The reference alignment (synchronisation probe and delay lines) at the stream's rate, the canceller on
// the given stage sessions, then the residual leakage suppression; a pair the canceller fails on is
// logged ("aec_failed") and has no echo-cancelled chunk.
EchoPathFactory echo_path_factory(aec::StageLoader stages);
// The same on the embedded stage models (none is embedded yet: building fails).
EchoPathFactory default_echo_path_factory();

class CaptureStream {
 public:
  CaptureStream(async::MpscReceiver<CaptureItem> receiver, async::CancelToken token, async::JoinHandle<void> task);
  CaptureStream(CaptureStream&&) noexcept = default;
  CaptureStream& operator=(CaptureStream&&) noexcept = default;
  ~CaptureStream();  // cancels the token, aborts the task, discards what is queued

  // The next item; nullopt once the task has ended and every item was taken.
  async::Task<std::optional<CaptureItem>> next() { return parts_->receiver.recv(); }

 private:
  struct Parts {
    async::MpscReceiver<CaptureItem> receiver;
    async::CancelToken token;
    async::JoinHandle<void> task;
  };
  struct Release {
    void operator()(Parts* parts) const;
  };
  std::unique_ptr<Parts, Release> parts_;
};

CaptureStream spawn_single_capture_stream(std::unique_ptr<ChunkSource> source, SourceKind kind);
CaptureStream spawn_joined_capture_stream(std::uint32_t sample_rate, std::unique_ptr<ChunkSource> mic,
                                          std::unique_ptr<ChunkSource> system, bool echo_cancellation,
                                          EchoPathFactory echo = default_echo_path_factory());

}  // namespace audio_actual
