#include "audio-actual/capture_stream.hpp"

#include <aec/processor.hpp>
#include <array>

#include <async/pooled.hpp>
#include <async/select.hpp>
#include <async/task.hpp>
#include <boost/asio/this_coro.hpp>
#include <base/log.hpp>

#include "audio-actual/echo_residual.hpp"
#include "audio-actual/joiner.hpp"
#include "audio-actual/reference_alignment.hpp"

namespace audio_actual {
namespace {

constexpr const char* kTarget = "audio_actual::capture";

using Sender = async::MpscSender<CaptureItem>;

SharedSamples share(std::vector<float> samples) {
  return async::make_pooled<const std::vector<float>>(std::move(samples));
}

// A source's chunk shared; its storage goes back to the source's buffers when it has some.
SharedSamples share_chunk(const std::shared_ptr<RunPool>& buffers, std::vector<float> samples) {
  if (buffers) return pooled_samples(buffers, std::move(samples));
  return share(std::move(samples));
}

SharedSamples zeros_like(const std::vector<float>& chunk) {
  return async::make_pooled<const std::vector<float>>(chunk.size(), 0.0f);
}

CaptureError ended_error(SourceKind kind) {
  return CaptureError(kind == SourceKind::Mic ? CaptureError::Kind::MicStreamEnded
                                              : CaptureError::Kind::SpeakerStreamEnded);
}

CaptureError failed_error(SourceKind kind) {
  return CaptureError(kind == SourceKind::Mic ? CaptureError::Kind::MicResampleFailed
                                              : CaptureError::Kind::SpeakerResampleFailed);
}

// The final item of a source that ended (nullopt) or failed.
CaptureError final_error(SourceKind kind, const std::optional<ChunkSource::Result>& result) {
  return result ? failed_error(kind) : ended_error(kind);
}

async::Task<void> send_final(const Sender& sender, CaptureError error) {
  CaptureItem item{std::move(error)};
  (void)co_await sender.send(std::move(item));
}

// The single source's reader: each chunk in turn to the stream, up to and including its final item; a
// consumer that stops reading holds it in its send, so the source is read no further ahead.
async::Task<void> read_single(std::unique_ptr<ChunkSource> source_in, SourceKind kind, Sender sender_in) {
  // Released in reverse: the source, the sender.
  auto sender = std::move(sender_in);
  auto source = std::move(source_in);
  const auto buffers = source->chunk_buffers();
  for (;;) {
    auto result = co_await source->next();
    if (!result || !*result) {
      co_await send_final(sender, final_error(kind, result));
      co_return;
    }
    auto chunk = share_chunk(buffers, std::move(**result));
    auto zeros = zeros_like(*chunk);
    CaptureFrame frame = kind == SourceKind::Mic ? CaptureFrame{chunk, zeros, nullptr}
                                                 : CaptureFrame{zeros, chunk, nullptr};
    CaptureItem item{std::move(frame)};
    if (!co_await sender.send(std::move(item))) co_return;
  }
}

// One race between the reader and the token for the stream's whole life, not one per chunk. The token is
// cancelled only when the stream is dropped, so what a cancelled reader was sending is discarded anyway.
async::Task<void> run_single(std::unique_ptr<ChunkSource> source, SourceKind kind, Sender sender,
                             async::CancelToken token_in) {
  auto token = std::move(token_in);
  auto cancelled = token.cancelled();
  auto reading = read_single(std::move(source), kind, std::move(sender));
  (void)co_await async::select_fair(std::move(cancelled), std::move(reading));
}

std::unique_ptr<EchoPath> make_echo_path(bool wanted, std::uint32_t sample_rate, const EchoPathFactory& factory) {
  if (!wanted || !factory) return nullptr;
  auto made = factory(sample_rate);
  if (made) return std::move(*made);
  base::log::warn(kTarget, "aec_init_failed", {{"error.message", made.error()}});
  return nullptr;
}

// What the joined stream's readers hand its loop: a source's read, or the token's cancellation.
struct JoinedRead {
  SourceKind kind = SourceKind::Mic;
  std::optional<ChunkSource::Result> result;
  bool cancelled = false;
};
using ReadSender = async::MpscSender<JoinedRead>;

// A source's long-lived reader: each read in turn to the loop, up to and including its final one. It owns
// the source, so that a source is stopped only once its reader is done with it, and holds a copy of the
// stream's sender, so that the consumer sees the stream end only after the sources have stopped.
async::Task<void> read_source(std::unique_ptr<ChunkSource> source_in, SourceKind kind, ReadSender reads_in,
                              Sender keep_open_in) {
  // Released in reverse: the source, the loop's channel, the stream's sender.
  auto keep_open = std::move(keep_open_in);
  auto reads = std::move(reads_in);
  auto source = std::move(source_in);
  for (;;) {
    auto result = co_await source->next();
    JoinedRead read{kind, std::move(result)};
    const bool last = !read.result || !*read.result;
    if (!co_await reads.send(std::move(read)) || last) co_return;
  }
}

async::Task<void> watch_cancel(async::CancelToken token, ReadSender reads) {
  co_await token.cancelled();
  JoinedRead read{.cancelled = true};
  (void)co_await reads.send(std::move(read));
}

async::Task<void> run_joined(std::uint32_t sample_rate, std::unique_ptr<ChunkSource> mic,
                             std::unique_ptr<ChunkSource> system, bool echo_cancellation,
                             EchoPathFactory factory, Sender sender_in, async::CancelToken token) {
  // Each source is read by a task of its own on this task's strand, so that a chunk costs one channel
  // wait here instead of a race of three branches; they and the cancellation watcher end when this loop
  // does. Released in reverse: the echo path, the joiner's queues, the readers (each then stops its
  // source), the sender.
  auto sender = std::move(sender_in);
  const auto strand = co_await boost::asio::this_coro::executor;
  const auto mic_buffers = mic->chunk_buffers();
  const auto system_buffers = system->chunk_buffers();
  auto [reads_tx, reads] = async::mpsc_bounded<JoinedRead>(2);
  std::array<async::JoinHandle<void>, 3> readers{
      async::spawn(strand, read_source(std::move(mic), SourceKind::Mic, reads_tx, sender)),
      async::spawn(strand, read_source(std::move(system), SourceKind::System, reads_tx, sender)),
      async::spawn(strand, watch_cancel(std::move(token), std::move(reads_tx)))};
  StreamJoiner joiner;
  auto echo = make_echo_path(echo_cancellation, sample_rate, factory);

  for (;;) {
    auto read = co_await reads.recv();
    if (!read || read->cancelled) co_return;
    const auto kind = read->kind;
    auto& result = read->result;
    if (!result || !*result) {
      co_await send_final(sender, final_error(kind, result));
      co_return;
    }
    if (kind == SourceKind::Mic) joiner.push_mic(std::move(**result));
    else joiner.push_speaker(std::move(**result));

    for (;;) {
      // With no microphone chunk waiting, a pair that comes out has zeros in its place.
      const bool mic_missing = joiner.mic_queued() == 0;
      auto pair = joiner.pop_pair();
      if (!pair) break;
      const std::size_t mic_filled = mic_missing ? pair->first.size() : 0;
      auto mic_chunk = share_chunk(mic_buffers, std::move(pair->first));
      auto speaker_chunk = share_chunk(system_buffers, std::move(pair->second));
      SharedSamples cancelled_mic = echo ? echo->process(mic_chunk, speaker_chunk) : nullptr;
      CaptureItem item{CaptureFrame{std::move(mic_chunk), std::move(speaker_chunk), std::move(cancelled_mic), mic_filled}};
      if (!co_await sender.send(std::move(item))) co_return;
    }
  }
}

CaptureStream spawn_stream(std::function<async::Task<void>(Sender, async::CancelToken)> body) {
  async::CancelToken token;
  auto [sender, receiver] = async::mpsc_bounded<CaptureItem>(kCaptureChannelCapacity);
  auto task = async::spawn(body(std::move(sender), token));
  return CaptureStream(std::move(receiver), std::move(token), std::move(task));
}

// The reference alignment, the canceller on the aligned pair, then the residual leakage suppression
// against the aligned system audio. A change of alignment starts the canceller and the gain afresh; a
// failing pair is logged and has no output.
class CancellingEchoPath final : public EchoPath {
 public:
  CancellingEchoPath(aec::AecProcessor processor, AlignmentState alignment)
      : processor_(std::move(processor)), alignment_(std::move(alignment)) {}
  SharedSamples process(const SharedSamples& mic, const SharedSamples& speaker) override {
    auto aligned = alignment_.align_pair(*speaker, *mic);
    if (aligned.changed) {
      processor_.reset();
      residual_.clear();
    }
    auto cancelled = processor_.process_pair(aligned.mic, aligned.speaker);
    if (!cancelled) {
      base::log::warn(kTarget, "aec_failed", {{"error.message", cancelled.error().debug_text()}});
      return nullptr;
    }
    return share(suppress_residual(*cancelled, aligned.speaker, residual_));
  }

 private:
  aec::AecProcessor processor_;
  AlignmentState alignment_;
  ResidualGainState residual_;
};

}  // namespace

SharedSamples pooled_samples(std::shared_ptr<RunPool> pool, std::vector<float> samples) {
  return async::share_pooled(std::move(pool), std::move(samples));
}

EchoPathFactory default_echo_path_factory() { return echo_path_factory(aec::embedded_stage_loader()); }

EchoPathFactory echo_path_factory(aec::StageLoader stages) {
  return [stages = std::move(stages)](std::uint32_t sample_rate) -> std::expected<std::unique_ptr<EchoPath>, std::string> {
    auto processor = aec::aec_processor_new(stages);
    if (!processor) return std::unexpected(processor.error().debug_text());
    return std::make_unique<CancellingEchoPath>(std::move(*processor), new_alignment_state(sample_rate));
  };
}

CaptureStream::CaptureStream(async::MpscReceiver<CaptureItem> receiver, async::CancelToken token,
                             async::JoinHandle<void> task)
    : parts_(new Parts{std::move(receiver), std::move(token), std::move(task)}) {}

void CaptureStream::Release::operator()(Parts* parts) const {
  parts->token.cancel();
  parts->task.cancel();
  parts->receiver.close();
  delete parts;
}

CaptureStream::~CaptureStream() = default;

CaptureStream spawn_single_capture_stream(std::unique_ptr<ChunkSource> source, SourceKind kind) {
  auto shared = std::make_shared<std::unique_ptr<ChunkSource>>(std::move(source));
  return spawn_stream([shared, kind](Sender sender, async::CancelToken token) {
    return run_single(std::move(*shared), kind, std::move(sender), std::move(token));
  });
}

CaptureStream spawn_joined_capture_stream(std::uint32_t sample_rate, std::unique_ptr<ChunkSource> mic,
                                          std::unique_ptr<ChunkSource> system, bool echo_cancellation,
                                          EchoPathFactory echo) {
  auto mic_shared = std::make_shared<std::unique_ptr<ChunkSource>>(std::move(mic));
  auto system_shared = std::make_shared<std::unique_ptr<ChunkSource>>(std::move(system));
  return spawn_stream([=](Sender sender, async::CancelToken token) {
    return run_joined(sample_rate, std::move(*mic_shared), std::move(*system_shared), echo_cancellation, echo,
                      std::move(sender), std::move(token));
  });
}

}  // namespace audio_actual
