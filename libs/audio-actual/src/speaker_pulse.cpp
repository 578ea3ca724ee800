// System audio on PulseAudio: the monitor source of the chosen sink, recorded as f32 at the sink's rate
// and channels in fragments of kLoopbackFragment at most, on the loopback thread's own connection; packet
// times follow the stream's own sample count (StreamPacketClock). The keep-alive is a playback stream of
// zeros on the same sink, which keeps it from being suspended while nothing plays.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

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

// What a stream's callbacks keep of it as the server's messages are dispatched, so the loop reads it
// without a call into the library (each call checks for a fork with a system call).
struct StreamWatch {
  pa_stream_state_t state = PA_STREAM_UNCONNECTED;
  std::size_t readable = 0;  // record: all the stream holds, as of the last delivery and the drops since
  bool asked = true;         // playback: the server asked for more since the last top-up looked

  static void on_state(pa_stream* stream, void* user) { static_cast<StreamWatch*>(user)->state = pa_stream_get_state(stream); }
  static void on_read(pa_stream*, std::size_t readable, void* user) { static_cast<StreamWatch*>(user)->readable = readable; }
  static void on_write(pa_stream*, std::size_t, void* user) { static_cast<StreamWatch*>(user)->asked = true; }
};

// Recording fragments and the keep-alive's buffer as record_fragment.hpp sets them. Neither follows its
// device elsewhere. `watch` follows the stream from before it connects.
pa_stream* connect_stream(pulse::Connection& pulse, const char* label, const pa_sample_spec& spec, bool record,
                          const std::string& device, StreamWatch& watch) {
  pulse::StreamOptions options;
  options.label = label;
  options.spec = spec;
  options.direction = record ? pulse::StreamDirection::Record : pulse::StreamDirection::Playback;
  options.device = device;
  if (!record) {
    options.buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kLoopbackKeepAlive.count(), &spec));
    options.buffer.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kLoopbackKeepAliveRequest.count(), &spec));
  }
  options.buffer.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kLoopbackFragment.count(), &spec));
  options.flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  options.prepare = [record, &watch](pa_stream* stream) {
    pa_stream_set_state_callback(stream, &StreamWatch::on_state, &watch);
    if (record) pa_stream_set_read_callback(stream, &StreamWatch::on_read, &watch);
    else pa_stream_set_write_callback(stream, &StreamWatch::on_write, &watch);
  };
  return pulse::connect_stream(pulse, options);
}

using pulse::close_stream;

class PulseLoopbackEndpoint final : public LoopbackEndpoint {
 public:
  PulseLoopbackEndpoint(std::shared_ptr<pulse::Connection> pulse, std::string id, std::string name, pa_sample_spec spec)
      : pulse_(std::move(pulse)),
        id_(std::move(id)),
        name_(std::move(name)),
        spec_(spec),
        clock_(spec.rate, kStallTicks) {}
  ~PulseLoopbackEndpoint() override {
    close_stream(keep_alive_);
    close_stream(record_);
  }

  bool open_record(const std::string& monitor) {
    record_ = connect_stream(*pulse_, "System audio", spec_, true, monitor, record_watch_);
    return record_ != nullptr;
  }

  // The keep-alive plays s16 zeros (silence in any format the sink has, in half the bytes of f32).
  void open_keep_alive() {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, spec_.rate, spec_.channels};
    keep_alive_ = connect_stream(*pulse_, "System audio keep-alive", spec, false, id_, keep_alive_watch_);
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
    if (keep_alive_watch_.state != PA_STREAM_READY) return std::unexpected(std::string("keep-alive stream ended"));
    // What the server may take grows only when it asks (the write callback), so a pass after which it
    // did not ask has nothing to look at.
    if (!std::exchange(keep_alive_watch_.asked, false)) return {};
    std::size_t free = pa_stream_writable_size(keep_alive_);
    if (free == static_cast<std::size_t>(-1)) return std::unexpected(pulse_->last_error());
    // Zeros go out once the server asks for them (its minimum request), not a sliver per pass.
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(keep_alive_);
    if (free == 0 || (attr && free < attr->minreq)) return {};
    // Written straight into the library's shared blocks: nothing is copied.
    while (free > 0) {
      void* data = nullptr;
      std::size_t n = free;
      if (pa_stream_begin_write(keep_alive_, &data, &n) < 0 || !data || n == 0) return std::unexpected(pulse_->last_error());
      std::memset(data, 0, n);
      if (pa_stream_write(keep_alive_, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        return std::unexpected(pulse_->last_error());
      }
      free -= std::min(n, free);
    }
    return {};
  }

  bool wait(async::Duration limit) override {
    release_peeked();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    if (record_ready()) {
      const auto span = std::min<std::chrono::milliseconds>(ms, kLoopbackGather);
      gather(span);
      ms -= span;
    }
    if (pulse_->run_until([&] { return record_ready() && record_watch_.readable > 0; }, ms)) return true;
    return silence_due() > 0;
  }

  std::expected<std::optional<Packet>, std::string> next_packet(std::vector<std::byte>& bytes) override {
    std::span<const std::byte> view;
    auto packet = next_packet_view(view, bytes);
    bytes.assign(view.begin(), view.end());
    return packet;
  }

  // The samples of a delivery are read where the library holds them; the delivery is let go of (its
  // block given back to the server) on the next call or wait.
  std::expected<std::optional<Packet>, std::string> next_packet_view(std::span<const std::byte>& bytes,
                                                                     std::vector<std::byte>&) override {
    release_peeked();
    bytes = {};
    if (!record_ready()) return std::optional<Packet>();
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(spec_.channels) * sizeof(float);
    const std::size_t readable = record_watch_.readable;
    if (readable == 0) {
      // The server sends a silent output's monitor as holes that only become readable once sound
      // follows; while the keep-alive runs, that silence is delivered as zeros as time passes.
      const std::uint64_t frames = silence_due();
      if (frames == 0) return std::optional<Packet>();
      const std::size_t size = static_cast<std::size_t>(frames * frame_bytes);
      if (silence_.size() < size) silence_.resize(size, std::byte{0});
      bytes = std::span<const std::byte>(silence_.data(), size);
      const std::uint64_t time = delivered_until_;
      delivered_until_ += frames * kTicksPerSecond / spec_.rate;
      clock_.reset();  // the stream's own count resumes wherever its next packet begins
      return std::optional<Packet>(Packet{time, false});
    }
    const void* data = nullptr;
    std::size_t n = 0;
    if (pa_stream_peek(record_, &data, &n) < 0) return std::unexpected(pulse_->last_error());
    if (n == 0) {
      record_watch_.readable = 0;
      return std::optional<Packet>();
    }
    peeked_ = n;
    if (!data) {
      // A hole: its silence was delivered already, or the gap check fills it.
      clock_.skip(n / frame_bytes);
      return std::optional<Packet>(Packet{});
    }
    bytes = std::span<const std::byte>(static_cast<const std::byte*>(data), n);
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
  bool record_ready() const { return record_watch_.state == PA_STREAM_READY; }

  // Drops the delivery the last packet was read from.
  void release_peeked() {
    if (peeked_ == 0) return;
    if (record_ready()) pa_stream_drop(record_);
    record_watch_.readable -= std::min(peeked_, record_watch_.readable);
    peeked_ = 0;
  }

  std::shared_ptr<pulse::Connection> pulse_;
  std::string id_;
  std::string name_;
  pa_sample_spec spec_;
  StreamWatch record_watch_;
  StreamWatch keep_alive_watch_;
  pa_stream* record_ = nullptr;
  pa_stream* keep_alive_ = nullptr;
  std::size_t peeked_ = 0;  // bytes of the delivery read last, not dropped yet
  StreamPacketClock clock_;
  // Frames of silence owed while the keep-alive runs and the packets handed out end more than a stall
  // ago (a playing output delivers well within it; waiting that long keeps a merely late packet from
  // being doubled by silence).
  std::uint64_t silence_due() {
    if (!keep_alive_ || !record_ready() || spec_.rate == 0) return 0;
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

  std::vector<std::byte> silence_;  // zeros standing in for packets, grown to the longest stretch
  std::uint64_t delivered_until_ = 0;  // the end of the last packet handed out
};

class PulseLoopbackPlatform final : public LoopbackPlatform {
 public:
  std::expected<void, std::string> connect() override {
    auto connection = pulse::Connection::open("Brevanto system audio");
    if (!connection) return std::unexpected(connection.error() == pulse::kServerNotRunning
                                                ? connection.error()
                                                : std::string("Failed to connect to the audio server"));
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
    auto endpoint = std::make_unique<PulseLoopbackEndpoint>(pulse_, sink->name, sink->description, spec);
    if (!endpoint->open_record(sink->monitor_source)) return std::unexpected(std::string("Failed to initialize loopback stream"));
    endpoint->open_keep_alive();
    return std::unique_ptr<LoopbackEndpoint>(std::move(endpoint));
  }

 private:
  std::shared_ptr<pulse::Connection> pulse_;
};

}  // namespace

std::unique_ptr<LoopbackPlatform> pulse_loopback_platform() { return std::make_unique<PulseLoopbackPlatform>(); }

}  // namespace audio_actual
