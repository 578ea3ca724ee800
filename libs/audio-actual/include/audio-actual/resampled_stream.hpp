#pragma once
// Turns a source of mono f32 runs, whose rate may change while it runs, into chunks of exactly
// `chunk_size` samples at one target rate. At a rate change the old input is resampled to its end
// (its last block zero-padded) and delivered, possibly as a shorter chunk, before the first sample of
// the new rate enters the new converter; a change to the target rate passes samples through. After the
// source ends the rest comes as full chunks and one last shorter chunk.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <async/core.hpp>
#include <async/mpsc.hpp>
#include <resampler/driver.hpp>
#include <resampler/sample_queue.hpp>

#include "audio-actual/async_ring.hpp"
#include "audio-actual/run_demand.hpp"
#include "audio-actual/run_pool.hpp"

namespace audio_actual {

struct SampleRun {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // The next run of samples with their rate; nullopt once the source has ended. `wanted` (at least 1) is
  // how many samples the reader needs before it can make its next chunk: a source may give fewer, and
  // one that can wait for that many wakes its reader less often.
  virtual async::Task<std::optional<SampleRun>> next_run(std::size_t wanted) = 0;
  // A run that is there now, taken without waiting (and without a coroutine); nullopt when none is, which
  // says nothing of the end: next_run then waits or tells.
  virtual std::optional<SampleRun> poll_run() { return std::nullopt; }
  // The samples of a run the reader is done with, whose storage a source may use again.
  virtual void recycle(std::vector<float>) {}
};

// A ring whose rate is fixed for its life (the microphone).
std::unique_ptr<SampleSource> fixed_rate_ring_source(AsyncRing ring, std::uint32_t rate);
// A ring whose rate is read from a shared cell when each run is taken (system audio).
std::unique_ptr<SampleSource> shared_rate_ring_source(AsyncRing ring,
                                                      std::shared_ptr<std::atomic<std::uint32_t>> rate);
// A queue of runs; an empty run is skipped. With the sender's `demand`, the reader is woken once the
// samples it wants are queued rather than by every run; with its `pool`, the runs read go back to it.
std::unique_ptr<SampleSource> channel_source(async::MpscReceiver<SampleRun> receiver,
                                             std::shared_ptr<RunDemand> demand = nullptr,
                                             std::shared_ptr<RunPool> pool = nullptr);

class RateConverter {
 public:
  static RateConverter passthrough(std::size_t chunk_size);
  static RateConverter resampling(resampler::CubicResampler resampler, std::size_t chunk_size);

  bool is_passthrough() const { return std::holds_alternative<Passthrough>(state_); }
  void push(float sample);
  void push(std::span<const float> samples);
  // How many samples may go in before the next one that can make output: the rest of the resampler's
  // input block, or of the chunk when samples pass through (at least 1).
  std::size_t input_until_output(std::size_t chunk_size) const;
  std::optional<std::vector<float>> take_chunk(std::size_t chunk_size, bool allow_partial);
  // The same into `out` (its storage used again); false, `out` untouched, when there is no chunk.
  bool take_chunk_into(std::size_t chunk_size, bool allow_partial, std::vector<float>& out);
  // The fewest samples still to push before take_chunk(chunk_size, false) can give a chunk.
  std::size_t input_wanted(std::size_t chunk_size) const;
  std::expected<bool, resampler::ResampleError> step();   // true when output was made
  std::expected<bool, resampler::ResampleError> drain();  // true when the output is empty afterwards
  std::expected<void, resampler::ResampleError> finish();
  void to_passthrough(std::size_t chunk_size);
  void install_resampler(resampler::CubicResampler resampler, std::size_t chunk_size);

 private:
  struct Passthrough {
    resampler::SampleQueue buffer;
  };
  using Driver = std::unique_ptr<resampler::ResamplerDriver>;
  // One per state, so that the state is made in place rather than moved out of a temporary variant.
  explicit RateConverter(Passthrough state) : state_(std::move(state)) {}
  explicit RateConverter(Driver state) : state_(std::move(state)) {}
  std::variant<Passthrough, Driver> state_;
};

class ResampledStream {
 public:
  using Item = std::expected<std::vector<float>, resampler::ResampleError>;

  // Fails when a resampler for target / source rate cannot be made.
  static std::expected<ResampledStream, resampler::ResampleError> create(std::unique_ptr<SampleSource> source,
                                                                         std::uint32_t source_rate,
                                                                         std::uint32_t target_rate,
                                                                         std::size_t chunk_size);

  // The next chunk at the target rate, a resampler error (the stream goes on), or nullopt at the end.
  async::Task<std::optional<Item>> next();

  std::uint32_t converter_rate() const { return converter_rate_; }
  // Where the chunks' storage may go back once their reader is done with them: the next chunks are made
  // in it.
  const std::shared_ptr<RunPool>& chunk_buffers() const { return chunk_buffers_; }
  bool passthrough() const { return converter_.is_passthrough(); }

 private:
  ResampledStream(std::unique_ptr<SampleSource> source, RateConverter converter, std::uint32_t source_rate,
                  std::uint32_t target_rate, std::size_t chunk_size)
      : source_(std::move(source)),
        converter_(std::move(converter)),
        chunk_size_(chunk_size),
        target_rate_(target_rate),
        converter_rate_(source_rate) {}

  std::optional<std::vector<float>> take_chunk(bool allow_partial);

  std::unique_ptr<SampleSource> source_;
  std::shared_ptr<RunPool> chunk_buffers_ = std::make_shared<RunPool>();
  std::vector<float> spare_;  // the next chunk's storage, from chunk_buffers_
  RateConverter converter_;
  std::size_t chunk_size_;
  std::uint32_t target_rate_;
  std::uint32_t converter_rate_;
  std::optional<std::pair<float, std::uint32_t>> pending_;
  bool finishing_ = false;
  SampleRun run_;
  std::size_t run_index_ = 0;
};

}  // namespace audio_actual
