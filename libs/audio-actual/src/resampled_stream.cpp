#include "audio-actual/resampled_stream.hpp"

#include <algorithm>
#include <utility>

namespace audio_actual {

namespace {

class FixedRateRingSource final : public SampleSource {
 public:
  FixedRateRingSource(AsyncRing ring, std::uint32_t rate) : ring_(std::move(ring)), rate_(rate) {}
  async::Task<std::optional<SampleRun>> next_run(std::size_t) override {
    auto run = co_await ring_.next_chunk();
    if (!run) co_return std::nullopt;
    co_return SampleRun{std::move(*run), rate_};
  }

 private:
  AsyncRing ring_;
  std::uint32_t rate_;
};

class SharedRateRingSource final : public SampleSource {
 public:
  SharedRateRingSource(AsyncRing ring, std::shared_ptr<std::atomic<std::uint32_t>> rate)
      : ring_(std::move(ring)), rate_(std::move(rate)) {}
  async::Task<std::optional<SampleRun>> next_run(std::size_t) override {
    auto run = co_await ring_.next_chunk();
    if (!run) co_return std::nullopt;
    co_return SampleRun{std::move(*run), rate_->load()};
  }

 private:
  AsyncRing ring_;
  std::shared_ptr<std::atomic<std::uint32_t>> rate_;
};

class ChannelSource final : public SampleSource {
 public:
  ChannelSource(async::MpscReceiver<SampleRun> receiver, std::shared_ptr<RunDemand> demand,
                std::shared_ptr<RunPool> pool)
      : receiver_(std::move(receiver)), demand_(std::move(demand)), pool_(std::move(pool)) {}
  std::optional<SampleRun> poll_run() override {
    while (auto run = receiver_.try_recv()) {
      taken_ += run->samples.size();
      if (!run->samples.empty()) return run;
    }
    return std::nullopt;
  }
  async::Task<std::optional<SampleRun>> next_run(std::size_t wanted) override {
    for (;;) {
      auto run = receiver_.try_recv();
      if (!run) {
        if (demand_ && !demand_->has_sender_gone()) {
          // Nothing queued: wait for what the reader wants (a wake-up may come early; look again).
          if (demand_->prepare_wait(taken_ + wanted)) co_await demand_->woken();
          continue;
        }
        run = co_await receiver_.recv();
        if (!run) co_return std::nullopt;
      }
      taken_ += run->samples.size();
      if (!run->samples.empty()) co_return run;
    }
  }
  void recycle(std::vector<float> samples) override {
    if (pool_) pool_->give_back(std::move(samples));
  }

 private:
  async::MpscReceiver<SampleRun> receiver_;
  std::shared_ptr<RunDemand> demand_;
  std::shared_ptr<RunPool> pool_;
  std::uint64_t taken_ = 0;  // samples received, as the demand counts them
};

bool take_from(resampler::SampleQueue& queue, std::size_t chunk_size, bool allow_partial, std::vector<float>& out) {
  std::size_t n = 0;
  if (chunk_size > 0 && queue.size() >= chunk_size) n = chunk_size;
  else if (allow_partial && !queue.empty()) n = queue.size();
  else return false;
  queue.take_front_into(n, out);
  return true;
}

std::size_t block_of(std::size_t chunk_size) { return std::max<std::size_t>(chunk_size, 1); }

}  // namespace

std::unique_ptr<SampleSource> fixed_rate_ring_source(AsyncRing ring, std::uint32_t rate) {
  return std::make_unique<FixedRateRingSource>(std::move(ring), rate);
}
std::unique_ptr<SampleSource> shared_rate_ring_source(AsyncRing ring,
                                                      std::shared_ptr<std::atomic<std::uint32_t>> rate) {
  return std::make_unique<SharedRateRingSource>(std::move(ring), std::move(rate));
}
std::unique_ptr<SampleSource> channel_source(async::MpscReceiver<SampleRun> receiver,
                                             std::shared_ptr<RunDemand> demand, std::shared_ptr<RunPool> pool) {
  return std::make_unique<ChannelSource>(std::move(receiver), std::move(demand), std::move(pool));
}

RateConverter RateConverter::passthrough(std::size_t) { return RateConverter(Passthrough{}); }

RateConverter RateConverter::resampling(resampler::CubicResampler resampler, std::size_t chunk_size) {
  return RateConverter(std::make_unique<resampler::ResamplerDriver>(std::move(resampler), chunk_size,
                                                                    block_of(chunk_size)));
}

void RateConverter::push(float sample) {
  if (auto* p = std::get_if<Passthrough>(&state_)) p->buffer.push_back(sample);
  else std::get<Driver>(state_)->push(sample);
}

void RateConverter::push(std::span<const float> samples) {
  if (auto* p = std::get_if<Passthrough>(&state_)) p->buffer.append(samples);
  else std::get<Driver>(state_)->push(samples);
}

std::size_t RateConverter::input_until_output(std::size_t chunk_size) const {
  std::size_t room = 0;
  if (const auto* p = std::get_if<Passthrough>(&state_)) {
    room = chunk_size > p->buffer.size() ? chunk_size - p->buffer.size() : 0;
  } else {
    const auto& driver = *std::get<Driver>(state_);
    room = driver.input_block() > driver.queued_input() ? driver.input_block() - driver.queued_input() : 0;
  }
  return std::max<std::size_t>(room, 1);
}

std::optional<std::vector<float>> RateConverter::take_chunk(std::size_t chunk_size, bool allow_partial) {
  std::vector<float> chunk;
  if (!take_chunk_into(chunk_size, allow_partial, chunk)) return std::nullopt;
  return chunk;
}

bool RateConverter::take_chunk_into(std::size_t chunk_size, bool allow_partial, std::vector<float>& out) {
  if (auto* p = std::get_if<Passthrough>(&state_)) return take_from(p->buffer, chunk_size, allow_partial, out);
  return std::get<Driver>(state_)->take_chunk_into(allow_partial, out);
}

std::size_t RateConverter::input_wanted(std::size_t chunk_size) const {
  if (const auto* p = std::get_if<Passthrough>(&state_)) {
    return chunk_size > p->buffer.size() ? chunk_size - p->buffer.size() : 0;
  }
  return std::get<Driver>(state_)->input_wanted();
}

std::expected<bool, resampler::ResampleError> RateConverter::step() {
  if (is_passthrough()) return false;
  return std::get<Driver>(state_)->process_ready();
}

std::expected<bool, resampler::ResampleError> RateConverter::drain() {
  if (auto* p = std::get_if<Passthrough>(&state_)) return p->buffer.empty();
  auto& driver = *std::get<Driver>(state_);
  auto done = driver.finish();
  if (!done) return std::unexpected(done.error());
  return driver.queued_output() == 0;
}

std::expected<void, resampler::ResampleError> RateConverter::finish() {
  auto drained = drain();
  if (!drained) return std::unexpected(drained.error());
  return {};
}

void RateConverter::to_passthrough(std::size_t) { state_ = Passthrough{}; }

void RateConverter::install_resampler(resampler::CubicResampler resampler, std::size_t chunk_size) {
  if (auto* d = std::get_if<Driver>(&state_)) {
    (*d)->retarget(std::move(resampler), chunk_size, block_of(chunk_size));
  } else {
    state_ = std::make_unique<resampler::ResamplerDriver>(std::move(resampler), chunk_size, block_of(chunk_size));
  }
}

std::expected<ResampledStream, resampler::ResampleError> ResampledStream::create(
    std::unique_ptr<SampleSource> source, std::uint32_t source_rate, std::uint32_t target_rate,
    std::size_t chunk_size) {
  if (source_rate == target_rate) {
    return ResampledStream(std::move(source), RateConverter::passthrough(chunk_size), source_rate, target_rate,
                           chunk_size);
  }
  auto r = resampler::resampler_new(static_cast<double>(target_rate) / static_cast<double>(source_rate),
                                    block_of(chunk_size));
  if (!r) return std::unexpected(r.error());
  return ResampledStream(std::move(source), RateConverter::resampling(std::move(*r), chunk_size), source_rate,
                         target_rate, chunk_size);
}

std::optional<std::vector<float>> ResampledStream::take_chunk(bool allow_partial) {
  if (spare_.capacity() == 0) spare_ = chunk_buffers_->take();
  if (!converter_.take_chunk_into(chunk_size_, allow_partial, spare_)) return std::nullopt;
  return std::exchange(spare_, {});
}

async::Task<std::optional<ResampledStream::Item>> ResampledStream::next() {
  using Error = resampler::ResampleError;
  for (;;) {
    if (auto held = std::exchange(pending_, std::nullopt)) {
      const auto [sample, rate] = *held;
      auto empty = converter_.drain();
      if (!empty) co_return Item(std::unexpected(empty.error()));
      if (*empty) {
        if (rate == target_rate_) {
          converter_.to_passthrough(chunk_size_);
        } else {
          auto r = resampler::resampler_new(static_cast<double>(target_rate_) / static_cast<double>(rate),
                                            block_of(chunk_size_));
          if (!r) co_return Item(std::unexpected(r.error()));
          converter_.install_resampler(std::move(*r), chunk_size_);
        }
        converter_rate_ = rate;
        converter_.push(sample);
        continue;
      }
      auto chunk = take_chunk(true);
      pending_ = held;
      if (chunk) co_return Item(std::move(*chunk));
      continue;
    }
    if (auto chunk = take_chunk(finishing_)) co_return Item(std::move(*chunk));
    if (finishing_) co_return std::nullopt;
    auto made = converter_.step();
    if (!made) co_return Item(std::unexpected<Error>(made.error()));
    if (*made) continue;
    if (run_index_ >= run_.samples.size()) {
      source_->recycle(std::exchange(run_.samples, {}));
      // A queued run is taken at once; only a wait for one costs a coroutine.
      auto run = source_->poll_run();
      if (!run) run = co_await source_->next_run(std::max<std::size_t>(converter_.input_wanted(chunk_size_), 1));
      if (!run) {
        auto finished = converter_.finish();
        if (!finished) co_return Item(std::unexpected(finished.error()));
        finishing_ = true;
        continue;
      }
      run_ = std::move(*run);
      run_index_ = 0;
      if (run_.samples.empty()) continue;
    }
    if (run_.rate == converter_rate_) {
      // As far as the converter's next output at once: between these samples the loop would find nothing
      // to take and nothing to resample.
      const auto n = std::min(run_.samples.size() - run_index_, converter_.input_until_output(chunk_size_));
      converter_.push(std::span<const float>(run_.samples).subspan(run_index_, n));
      run_index_ += n;
    } else {
      pending_.emplace(run_.samples[run_index_++], run_.rate);
    }
  }
}

}  // namespace audio_actual
