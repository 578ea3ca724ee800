#include "tessarin-client/on_device_live.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "base/log.hpp"
#include "transcribe-speechanalyzer/response.hpp"

namespace tessarin_client::on_device_live {

using tessarin_interface::StreamWord;

namespace {

struct ChannelState {
  int number = 0;  // what the engine calls the channel
  std::vector<float> buffer;
  double offset = 0;  // stream time of the buffer's first sample
};

// Where a stream stands after a step: going on, or stopped (results sent, nothing more to do).
enum class Step { go_on, stop };

class StreamTask {
 public:
  StreamTask(std::shared_ptr<BridgeDriver> driver, std::vector<int> channels, async::MpscSender<BridgeResult> results)
      : driver_(std::move(driver)), results_(std::move(results)) {
    for (int number : channels) channels_.push_back(ChannelState{number, {}, 0});
  }

  template <class Item>
  async::Task<void> run(async::MpscReceiver<Item> input, async::MpscReceiver<std::monostate> close) {
    auto next_tick = async::Clock::global().now();  // the first tick is at once
    for (;;) {
      auto closing = close.recv();
      auto item = input.recv();
      auto tick = async::sleep_until(next_tick);
      auto woke = co_await async::select_fair(std::move(closing), std::move(item), std::move(tick));
      if (woke.index() == 0) {
        co_await finalize_then_close();
        co_return;
      }
      if (woke.index() == 2) {
        next_tick = async::Clock::global().now() + kFlushInterval;  // a late tick delays the next one
        if (co_await flush_all() == Step::stop) co_return;
        continue;
      }
      auto& received = std::get<1>(woke);
      if (!received) {  // the input ended: close without finishing; buffered audio is dropped
        co_await close_session();
        co_return;
      }
      if (const auto* control = std::get_if<ControlMessage>(&*received)) {
        if (*control == ControlMessage::KeepAlive) continue;
        co_await finalize_then_close();
        co_return;
      }
      buffer_audio(*received);
    }
  }

 private:
  void buffer_audio(const SingleItem& item) {
    const auto& chunk = std::get<AudioChunk>(item);
    auto samples = pcm16_to_samples(chunk ? std::string_view(*chunk) : std::string_view());
    auto& buffer = channels_.at(0).buffer;
    buffer.insert(buffer.end(), samples.begin(), samples.end());
  }
  void buffer_audio(const DualItem& item) {
    const auto& pair = std::get<AudioPair>(item);
    auto mic = pcm16_to_samples(pair.first ? std::string_view(*pair.first) : std::string_view());
    auto speaker = pcm16_to_samples(pair.second ? std::string_view(*pair.second) : std::string_view());
    if (echo_dominates(mic, speaker)) {
      std::fill(mic.begin(), mic.end(), 0.0f);
      base::log::debug(driver_->log_target(), driver_->echo_event());
    }
    channels_.at(0).buffer.insert(channels_.at(0).buffer.end(), mic.begin(), mic.end());
    channels_.at(1).buffer.insert(channels_.at(1).buffer.end(), speaker.begin(), speaker.end());
  }

  // Runs one engine call on the blocking pool; a call that does not complete is the join failure of
  // `join_step`.
  template <class F>
  async::Task<BridgeResponses> blocking(F call, LiveBridgeStep join_step) {
    auto job = async::spawn_blocking([driver = driver_, call = std::move(call)]() mutable { return call(*driver); });
    auto joined = co_await job.join();
    if (!joined) co_return std::unexpected(LiveBridgeError{driver_->engine(), join_step, joined.error().to_string()});
    co_return std::move(*joined);
  }

  // Sends each response, waiting for room; a reader that has gone takes nothing more, silently.
  async::Task<void> deliver(std::vector<tessarin_interface::StreamResponse> responses) {
    for (auto& response : responses) {
      if (!results_open_) co_return;
      BridgeResult item(std::move(response));
      auto sending = results_.send(std::move(item));
      auto sent = co_await std::move(sending);
      if (!sent) results_open_ = false;
    }
  }

  async::Task<void> deliver_failure(LiveBridgeError error) {
    if (!results_open_) co_return;
    BridgeResult item(std::unexpected(std::move(error)));
    auto sending = results_.send(std::move(item));
    (void)co_await std::move(sending);
  }

  async::Task<BridgeResponses> flush(ChannelState& channel) {
    if (channel.buffer.empty() && !driver_->appends_when_empty()) co_return std::vector<tessarin_interface::StreamResponse>{};
    auto samples = std::exchange(channel.buffer, {});
    const double start = channel.offset;
    channel.offset += static_cast<double>(samples.size()) / kSampleRate;
    auto call = [number = channel.number, samples = std::move(samples), start](BridgeDriver& d) mutable {
      return d.append(number, std::move(samples), start);
    };
    auto appending = blocking(std::move(call), LiveBridgeStep::AppendJoin);
    co_return co_await std::move(appending);
  }

  async::Task<BridgeResponses> finish(const ChannelState& channel) {
    auto call = [number = channel.number, end = channel.offset](BridgeDriver& d) { return d.finish(number, end); };
    auto finishing = blocking(std::move(call), LiveBridgeStep::FinalizeJoin);
    co_return co_await std::move(finishing);
  }

  // A tick: every channel in order; an append failure is the last result and the stream stops
  // (the session is not closed).
  async::Task<Step> flush_all() {
    for (auto& channel : channels_) {
      auto flushed = co_await flush(channel);
      if (!flushed) {
        co_await deliver_failure(std::move(flushed.error()));
        co_return Step::stop;
      }
      co_await deliver(std::move(*flushed));
    }
    co_return Step::go_on;
  }

  // Flushes every channel, then finishes every channel, in channel order; the first failure is
  // logged and delivered as the last result (the last words are not lost silently), and the session
  // is closed either way.
  async::Task<void> finalize_then_close() {
    std::optional<LiveBridgeError> failure;
    for (auto& channel : channels_) {
      auto flushed = co_await flush(channel);
      if (!flushed) {
        failure = std::move(flushed.error());
        break;
      }
      co_await deliver(std::move(*flushed));
    }
    for (std::size_t i = 0; !failure && i < channels_.size(); ++i) {
      auto finished = co_await finish(channels_[i]);
      if (!finished) {
        failure = std::move(finished.error());
        break;
      }
      co_await deliver(std::move(*finished));
    }
    if (failure) {
      base::log::warn(driver_->log_target(), driver_->finalize_failed_event(), {{"error.type", "local_finalize_failed"}});
      co_await deliver_failure(std::move(*failure));
    }
    co_await close_session();
  }

  async::Task<void> close_session() {
    auto job = async::spawn_blocking([driver = driver_] { driver->close(); });
    (void)co_await job.join();  // its outcome is ignored
  }

  std::shared_ptr<BridgeDriver> driver_;
  async::MpscSender<BridgeResult> results_;
  bool results_open_ = true;
  std::vector<ChannelState> channels_;
};

template <class Item>
BridgeStream spawn_stream(std::shared_ptr<BridgeDriver> driver, std::vector<int> channels,
                          async::MpscReceiver<Item> input) {
  auto [results_tx, results_rx] = async::mpsc_bounded<BridgeResult>(kResultCapacity);
  auto [close_tx, close_rx] = async::mpsc_bounded<std::monostate>(1);
  auto task = std::make_shared<StreamTask>(std::move(driver), std::move(channels), std::move(results_tx));
  auto body = [](std::shared_ptr<StreamTask> task, async::MpscReceiver<Item> input,
                 async::MpscReceiver<std::monostate> close) -> async::Task<void> {
    co_await task->run(std::move(input), std::move(close));
  };
  async::spawn(body(std::move(task), std::move(input), std::move(close_rx))).detach();
  return BridgeStream{std::move(results_rx), std::move(close_tx)};
}

// The four sums of one overlap, in 32-bit floats as the engines' own rule has them.
struct Overlap {
  float mic_energy = 0, speaker_energy = 0, cross = 0;
  std::size_t length = 0;
};

Overlap overlap(std::span<const float> mic, std::span<const float> speaker) {
  Overlap o;
  o.length = std::min(mic.size(), speaker.size());
  for (std::size_t i = 0; i < o.length; ++i) {
    o.mic_energy += mic[i] * mic[i];
    o.speaker_energy += speaker[i] * speaker[i];
    o.cross += mic[i] * speaker[i];
  }
  return o;
}

}  // namespace

async::Task<void> finalize_bridge_stream(const async::MpscSender<std::monostate>& close) {
  auto sending = close.send(std::monostate{});
  (void)co_await std::move(sending);
}

std::vector<float> pcm16_to_samples(std::string_view bytes) {
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto high = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    samples[i] = static_cast<float>(value) / 32767.0f;
  }
  return samples;
}

bool echo_dominates(std::span<const float> mic, std::span<const float> speaker) {
  const std::size_t n = std::min(mic.size(), speaker.size());
  if (n < 512) return false;
  constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
  struct Candidate {
    float mic_rms, speaker_rms, residual, correlation;
  };
  std::optional<Candidate> best;
  auto consider = [&](std::span<const float> m, std::span<const float> s) {
    const auto o = overlap(m, s);
    if (!(o.mic_energy > kEpsilon && o.speaker_energy > kEpsilon)) return;
    const float len = static_cast<float>(o.length);
    const Candidate c{
        std::sqrt(o.mic_energy / len), std::sqrt(o.speaker_energy / len),
        std::sqrt(std::max(o.mic_energy - (o.cross * o.cross) / std::max(o.speaker_energy, 1e-6f), 0.0f)) /
            std::max(std::sqrt(o.mic_energy), 1e-6f),
        std::abs(o.cross) / std::max(std::sqrt(o.mic_energy * o.speaker_energy), 1e-6f)};
    if (!best || c.correlation > best->correlation) best = c;
  };
  consider(mic.first(n), speaker.first(n));
  const std::size_t most = std::min<std::size_t>(n - 512, 1600);
  for (std::size_t lag = 80; lag <= most; lag += 80) {
    consider(mic.first(n - lag), speaker.subspan(lag, n - lag));  // the speaker later
    consider(mic.subspan(lag, n - lag), speaker.first(n - lag));  // the microphone later
  }
  return best && best->mic_rms >= 0.0025f && best->speaker_rms >= 0.01f && best->residual <= 0.45f &&
         best->correlation >= 0.55f;
}

std::vector<StreamWord> spread_live_words(const std::vector<std::string_view>& tokens, double start, double duration) {
  std::vector<StreamWord> words;
  const double k = static_cast<double>(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    StreamWord word;
    word.word = std::string(tokens[i]);
    word.punctuated_word = word.word;
    word.start = start + duration * static_cast<double>(i) / k;
    word.end = start + duration * static_cast<double>(i + 1) / k;
    if (i + 1 == tokens.size()) {
      const double tail = start + duration - 0.05;
      word.end = std::isnan(tail) ? word.start + 0.05 : std::max(word.start + 0.05, tail);
    }
    word.confidence = 1.0;
    words.push_back(std::move(word));
  }
  return words;
}

tessarin_interface::TranscriptResponse segment_transcript(std::string_view text, double start, double duration,
                                                          bool is_final, std::string_view channel_label,
                                                          tessarin_interface::StreamMetadata metadata) {
  const auto tokens = transcribe_speechanalyzer::white_space_tokens(text);
  tessarin_interface::TranscriptResponse r;
  r.start = start;
  r.duration = duration;
  r.is_final = is_final;
  r.speech_final = is_final;
  r.from_finalize = false;
  tessarin_interface::StreamAlternatives alternative;
  for (const auto& token : tokens) {
    if (!alternative.transcript.empty()) alternative.transcript += ' ';
    alternative.transcript += token;
  }
  alternative.words = spread_live_words(tokens, start, duration);
  alternative.confidence = 1.0;
  r.channel.alternatives.push_back(std::move(alternative));
  r.metadata = std::move(metadata);
  r.channel_index = {channel_label == "system" ? 1 : 0, 2};
  return r;
}

BridgeStream spawn_single_bridge_stream(std::shared_ptr<BridgeDriver> driver, int channel,
                                        async::MpscReceiver<SingleItem> input) {
  return spawn_stream(std::move(driver), {channel}, std::move(input));
}

BridgeStream spawn_dual_bridge_stream(std::shared_ptr<BridgeDriver> driver, async::MpscReceiver<DualItem> input) {
  return spawn_stream(std::move(driver), {0, 1}, std::move(input));
}

}  // namespace tessarin_client::on_device_live
