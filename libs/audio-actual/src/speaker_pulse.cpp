// System audio on PulseAudio: the monitor source of the chosen sink, recorded as f32 at the sink's rate
// and channels in fragments of kLoopbackFragment at most, on the loopback thread's own connection; packet
// times follow the stream's own sample count (StreamPacketClock). The keep-alive is a playback stream of
// zeros on the same sink, which keeps it from being suspended while nothing plays.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <async/clock.hpp>
#include <base/log.hpp>
#include <pulse/connection.hpp>
#include <pulse/stream.hpp>

#include "audio-actual/record_fragment.hpp"
#include "audio-actual/speaker.hpp"
#include "audio-actual/stream_packet_clock.hpp"

namespace audio_actual {

namespace {

constexpr const char* kTarget = "audio_actual::speaker::linux";
constexpr std::uint64_t kStallTicks = std::chrono::nanoseconds(kLoopbackStall).count() / 100;

std::uint64_t now_100ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(async::Clock::global().now().time_since_epoch()).count() /
      100);
}

bool has_foreign_active_session(std::uint32_t sink, const std::vector<pulse::SinkInputInfo>& inputs) {
  const auto own = static_cast<std::int64_t>(::getpid());
  return std::any_of(inputs.begin(), inputs.end(), [&](const pulse::SinkInputInfo& in) {
    return in.sink == sink && !in.corked && in.process_id && *in.process_id != 0 && *in.process_id != own;
  });
}

// Recording fragments and the keep-alive's buffer as record_fragment.hpp sets them. Neither follows its
// device elsewhere.
pa_stream* connect_stream(pulse::Connection& pulse, const char* label, const pa_sample_spec& spec, bool record,
                          const std::string& device) {
  pulse::StreamOptions options;
  options.label = label;
  options.spec = spec;
  options.direction = record ? pulse::StreamDirection::Record : pulse::StreamDirection::Playback;
  options.device = device;
  if (!record) options.buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kLoopbackKeepAlive.count(), &spec));
  options.buffer.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kLoopbackFragment.count(), &spec));
  options.flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  return pulse::connect_stream(pulse, options);
}

using pulse::close_stream;

class PulseLoopbackEndpoint final : public LoopbackEndpoint {
 public:
  PulseLoopbackEndpoint(std::shared_ptr<pulse::Connection> pulse, std::string id, std::string name, pa_sample_spec spec,
                        pa_stream* record)
      : pulse_(std::move(pulse)),
        id_(std::move(id)),
        name_(std::move(name)),
        spec_(spec),
        record_(record),
        clock_(spec.rate, kStallTicks) {}
  ~PulseLoopbackEndpoint() override {
    close_stream(keep_alive_);
    close_stream(record_);
  }

  void open_keep_alive() {
    keep_alive_ = connect_stream(*pulse_, "System audio keep-alive", spec_, false, id_);
    if (!keep_alive_) {
      base::log::warn(kTarget, "loopback_keep_alive_unavailable", {{"error", "Failed to initialize keep-alive render stream"}});
      return;
    }
    if (auto topped = keep_alive_top_up(); !topped) {
      base::log::warn(kTarget, "loopback_keep_alive_unavailable", {{"error", topped.error()}});
      close_stream(keep_alive_);
    }
  }

  const std::string& id() const override { return id_; }
  std::optional<std::string> name() const override {
    return name_.empty() ? std::nullopt : std::optional<std::string>(name_);
  }
  std::uint16_t channels() const override { return spec_.channels; }
  std::uint32_t sample_rate() const override { return spec_.rate; }
  bool has_keep_alive() const override { return keep_alive_ != nullptr; }
  void drop_keep_alive() override { close_stream(keep_alive_); }

  std::expected<void, std::string> keep_alive_top_up() override {
    if (!keep_alive_) return {};
    if (pa_stream_get_state(keep_alive_) != PA_STREAM_READY) return std::unexpected(std::string("keep-alive stream ended"));
    const std::size_t free = pa_stream_writable_size(keep_alive_);
    if (free == static_cast<std::size_t>(-1)) return std::unexpected(pulse_->last_error());
    // Zeros go out once the server asks for them (its minimum request), not a sliver per pass.
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(keep_alive_);
    if (free == 0 || (attr && free < attr->minreq)) return {};
    if (zeros_.size() < free) zeros_.resize(free, 0);
    if (pa_stream_write(keep_alive_, zeros_.data(), free, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      return std::unexpected(pulse_->last_error());
    }
    return {};
  }

  bool wait(async::Duration limit) override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    if (pa_stream_get_state(record_) == PA_STREAM_READY) {
      const auto span = std::min<std::chrono::milliseconds>(ms, kLoopbackGather);
      gather(span);
      ms -= span;
    }
    if (pulse_->run_until(
            [&] { return pa_stream_get_state(record_) == PA_STREAM_READY && pa_stream_readable_size(record_) > 0; },
            ms)) {
      return true;
    }
    return silence_due() > 0;
  }

  std::expected<std::optional<Packet>, std::string> next_packet(std::vector<std::byte>& bytes) override {
    bytes.clear();
    if (pa_stream_get_state(record_) != PA_STREAM_READY) return std::optional<Packet>();
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(spec_.channels) * sizeof(float);
    const std::size_t readable = pa_stream_readable_size(record_);
    if (readable == 0 || readable == static_cast<std::size_t>(-1)) {
      // The server sends a silent output's monitor as holes that only become readable once sound
      // follows; while the keep-alive runs, that silence is delivered as zeros as time passes.
      const std::uint64_t frames = silence_due();
      if (frames == 0) return std::optional<Packet>();
      bytes.assign(frames * frame_bytes, std::byte{0});
      const std::uint64_t time = delivered_until_;
      delivered_until_ += frames * kTicksPerSecond / spec_.rate;
      clock_.reset();  // the stream's own count resumes wherever its next packet begins
      return std::optional<Packet>(Packet{time, false});
    }
    const void* data = nullptr;
    std::size_t n = 0;
    if (pa_stream_peek(record_, &data, &n) < 0) return std::unexpected(pulse_->last_error());
    if (n == 0) return std::optional<Packet>();
    if (!data) {
      // A hole: its silence was delivered already, or the gap check fills it.
      pa_stream_drop(record_);
      clock_.skip(n / frame_bytes);
      return std::optional<Packet>(Packet{});
    }
    bytes.resize(n);
    std::memcpy(bytes.data(), data, n);
    pa_stream_drop(record_);
    // The clock's estimate: the packet began as long ago as everything still waiting, itself
    // included, lasts. The stream's count decides the time unless it fell behind that by a stall.
    const std::uint64_t waiting = readable / frame_bytes * kTicksPerSecond / std::max<std::uint32_t>(spec_.rate, 1);
    const std::uint64_t now = now_100ns();
    const std::uint64_t frames = n / frame_bytes;
    const std::uint64_t time = clock_.stamp(now > waiting ? now - waiting : 0, frames);
    delivered_until_ = std::max(delivered_until_, time + frames * kTicksPerSecond / spec_.rate);
    return std::optional<Packet>(Packet{time, false});
  }

 private:
  std::shared_ptr<pulse::Connection> pulse_;
  std::string id_;
  std::string name_;
  pa_sample_spec spec_;
  pa_stream* record_ = nullptr;
  pa_stream* keep_alive_ = nullptr;
  StreamPacketClock clock_;
  // Frames of silence owed while the keep-alive runs and the packets handed out end more than a stall
  // ago (a playing output delivers well within it; waiting that long keeps a merely late packet from
  // being doubled by silence).
  std::uint64_t silence_due() {
    if (!keep_alive_ || pa_stream_get_state(record_) != PA_STREAM_READY || spec_.rate == 0) return 0;
    const std::uint64_t now = now_100ns();
    if (delivered_until_ == 0) delivered_until_ = now;
    if (now <= delivered_until_ + kStallTicks) return 0;
    const std::uint64_t ticks = std::min<std::uint64_t>(now - delivered_until_, kTicksPerSecond);
    return ticks * spec_.rate / kTicksPerSecond;
  }

  // The server hands a playing monitor's samples over as the sink renders them, every few
  // milliseconds. Sleeping first lets them wait in the connection for `span`, and dispatching all that
  // came then wakes the thread once for them all (the packet times do not depend on when they are read).
  void gather(std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
    pulse_->dispatch_pending();
  }

  std::vector<char> zeros_;
  std::uint64_t delivered_until_ = 0;  // the end of the last packet handed out
};

class PulseLoopbackPlatform final : public LoopbackPlatform {
 public:
  std::expected<void, std::string> connect() override {
    auto connection = pulse::Connection::open("Brevanto system audio");
    if (!connection) return std::unexpected(std::string("Failed to connect to the audio server"));
    pulse_ = std::shared_ptr<pulse::Connection>(std::move(*connection));
    return {};
  }

  std::expected<std::string, std::string> choose_endpoint() override {
    const std::string failed = "Failed to get default render device";
    auto server = pulse_->server_info();
    if (!server || server->default_sink.empty()) return std::unexpected(failed);
    auto sinks = pulse_->sinks();
    if (!sinks) return std::unexpected(failed);
    auto inputs = pulse_->sink_inputs();
    if (!inputs) return server->default_sink;
    for (const auto& sink : *sinks) {
      if (sink.name == server->default_sink && has_foreign_active_session(sink.index, *inputs)) return sink.name;
    }
    for (const auto& sink : *sinks) {
      if (has_foreign_active_session(sink.index, *inputs)) return sink.name;
    }
    return server->default_sink;
  }

  std::expected<std::unique_ptr<LoopbackEndpoint>, std::string> open(const std::string& id) override {
    auto sinks = pulse_->sinks();
    if (!sinks) return std::unexpected(std::string("Failed to get render device"));
    auto sink = std::find_if(sinks->begin(), sinks->end(), [&](const auto& s) { return s.name == id; });
    if (sink == sinks->end()) return std::unexpected(std::string("Failed to get render device"));
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sink->sample_rate, sink->channels};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(std::string("Failed to get render device format"));
    pa_stream* record = connect_stream(*pulse_, "System audio", spec, true, sink->monitor_source);
    if (!record) return std::unexpected(std::string("Failed to initialize loopback stream"));
    auto endpoint = std::make_unique<PulseLoopbackEndpoint>(pulse_, sink->name, sink->description, spec, record);
    endpoint->open_keep_alive();
    return std::unique_ptr<LoopbackEndpoint>(std::move(endpoint));
  }

 private:
  std::shared_ptr<pulse::Connection> pulse_;
};

}  // namespace

std::unique_ptr<LoopbackPlatform> pulse_loopback_platform() { return std::make_unique<PulseLoopbackPlatform>(); }

}  // namespace audio_actual
