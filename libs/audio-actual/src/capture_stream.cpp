#include "audio-actual/capture_stream.hpp"

#include <aec/processor.hpp>
#include <async/select.hpp>
#include <base/log.hpp>

#include "audio-actual/echo_residual.hpp"
#include "audio-actual/joiner.hpp"
#include "audio-actual/reference_alignment.hpp"

namespace audio_actual {
namespace {

constexpr const char* kTarget = "audio_actual::capture";

using Sender = async::MpscSender<CaptureItem>;

SharedSamples share(std::vector<float> samples) {
  return std::make_shared<const std::vector<float>>(std::move(samples));
}

SharedSamples zeros_like(const std::vector<float>& chunk) {
  return std::make_shared<const std::vector<float>>(chunk.size(), 0.0f);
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

async::Task<void> run_single(std::unique_ptr<ChunkSource> source_in, SourceKind kind, Sender sender_in,
                             async::CancelToken token_in) {
  // Released in reverse: the source, the token, the sender.
  auto sender = std::move(sender_in);
  auto token = std::move(token_in);
  auto source = std::move(source_in);
  for (;;) {
    auto cancelled = token.cancelled();
    auto next = source->next();
    auto outcome = co_await async::select_fair(std::move(cancelled), std::move(next));
    if (outcome.index() == 0) co_return;
    auto result = std::get<1>(std::move(outcome));
    if (!result || !*result) {
      co_await send_final(sender, final_error(kind, result));
      co_return;
    }
    auto chunk = share(std::move(**result));
    auto zeros = zeros_like(*chunk);
    CaptureFrame frame = kind == SourceKind::Mic ? CaptureFrame{chunk, zeros, nullptr}
                                                 : CaptureFrame{zeros, chunk, nullptr};
    CaptureItem item{std::move(frame)};
    if (!co_await sender.send(std::move(item))) co_return;
  }
}

std::unique_ptr<EchoPath> make_echo_path(bool wanted, std::uint32_t sample_rate, const EchoPathFactory& factory) {
  if (!wanted || !factory) return nullptr;
  auto made = factory(sample_rate);
  if (made) return std::move(*made);
  base::log::warn(kTarget, "aec_init_failed", {{"error.message", made.error()}});
  return nullptr;
}

async::Task<void> run_joined(std::uint32_t sample_rate, std::unique_ptr<ChunkSource> mic_in,
                             std::unique_ptr<ChunkSource> system_in, bool echo_cancellation,
                             EchoPathFactory factory, Sender sender_in, async::CancelToken token_in) {
  // Released in reverse: the echo path, the joiner's queues, the system source, the microphone source,
  // the token, the sender.
  auto sender = std::move(sender_in);
  auto token = std::move(token_in);
  auto mic = std::move(mic_in);
  auto system = std::move(system_in);
  StreamJoiner joiner;
  auto echo = make_echo_path(echo_cancellation, sample_rate, factory);

  for (;;) {
    auto cancelled = token.cancelled();
    auto mic_next = mic->next();
    auto system_next = system->next();
    auto outcome =
        co_await async::select_fair(std::move(cancelled), std::move(mic_next), std::move(system_next));
    if (outcome.index() == 0) co_return;
    const auto kind = outcome.index() == 1 ? SourceKind::Mic : SourceKind::System;
    auto result = kind == SourceKind::Mic ? std::get<1>(std::move(outcome)) : std::get<2>(std::move(outcome));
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
      auto mic_chunk = share(std::move(pair->first));
      auto speaker_chunk = share(std::move(pair->second));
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
