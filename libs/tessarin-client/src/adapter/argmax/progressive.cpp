#include "tessarin-client/adapter/argmax/progressive.hpp"

#include <algorithm>
#include <limits>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "tessarin-client/adapter/argmax/live.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/live_batch_events.hpp"
#include "tessarin-client/live_config.hpp"
#include "tessarin-client/live_request.hpp"
#include "ws-client/connect.hpp"

namespace tessarin_client::argmax {

namespace {

constexpr std::string_view kLogTarget = "tessarin_client::adapter::argmax::batch";
constexpr std::uint64_t kMaxChunkBytes = 262'144;

class PacedSpoolAudio final : public ws_client::OutgoingStream {
 public:
  PacedSpoolAudio(std::shared_ptr<const SpoolFile> file, std::uint64_t chunk_bytes, async::Duration interval,
                  ws_client::Message finalize)
      : file_(std::move(file)), chunk_bytes_(chunk_bytes), interval_(interval), finalize_(std::move(finalize)) {}

  // Cancel-safe: a chunk read by a call that loses its select stays in `ready_`, and the offset moves
  // only when a chunk is handed out.
  async::Task<std::optional<ws_client::Message>> next() override {
    if (!ready_ && !audio_ended_) {
      auto reading = async::run_blocking([file = file_, offset = offset_, size = chunk_bytes_] {
        std::string bytes(size, '\0');
        auto got = file->read_at(offset, bytes.data(), bytes.size());
        if (!got) return std::expected<std::string, std::string>(std::unexpected(std::move(got.error())));
        bytes.resize(*got);
        return std::expected<std::string, std::string>(std::move(bytes));
      });
      auto read = co_await std::move(reading);
      if (!read) {
        base::log::warn(kLogTarget, "argmax_linear16_spool_read_failed", {{"error.type", "audio_spool_read_failed"}});
      }
      if (!read || read->empty()) {
        audio_ended_ = true;
        file_.reset();
      } else {
        ready_ = std::move(*read);
      }
    }
    if (ready_ && last_ && interval_ > async::Duration::zero()) co_await async::sleep_until(*last_ + interval_);
    co_await async::yield_now();  // a cancelled call stops here, taking nothing
    if (ready_) {
      auto chunk = std::move(*ready_);
      ready_.reset();
      offset_ += chunk.size();
      last_ = async::Clock::global().now();
      co_return ws_client::Message::binary(std::move(chunk));
    }
    if (!finalize_) co_return std::nullopt;
    auto finalize = std::move(*finalize_);
    finalize_.reset();
    co_return finalize;
  }

 private:
  std::shared_ptr<const SpoolFile> file_;
  std::uint64_t chunk_bytes_;
  async::Duration interval_;
  std::optional<ws_client::Message> finalize_;
  std::uint64_t offset_ = 0;
  std::optional<async::TimePoint> last_;
  std::optional<std::string> ready_;
  bool audio_ended_ = false;
};

// The server's responses as batch stream items, each with its progress over the recording.
class ArgmaxProgressiveStream final : public BatchEventStream {
 public:
  ArgmaxProgressiveStream(LiveResponseStream responses, double duration)
      : responses_(std::move(responses)), duration_(duration) {}
  async::Task<std::optional<BatchStreamItem>> next() override {
    auto item = co_await responses_.next();
    if (!item) co_return std::nullopt;
    co_return map_live_batch_item(duration_, std::move(*item));
  }

 private:
  LiveResponseStream responses_;
  double duration_;
};

}  // namespace

std::uint64_t progressive_chunk_bytes(std::uint32_t sample_rate, std::uint64_t channels, std::uint64_t chunk_ms) {
  __extension__ using Wide = unsigned __int128;  // the compiler's 128-bit integers, for the products below
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const Wide frame = static_cast<Wide>(std::max<std::uint64_t>(channels, 1)) * 2;
  const std::uint64_t frame_size = frame > kMax ? kMax : static_cast<std::uint64_t>(frame);
  const Wide product = static_cast<Wide>(sample_rate) * chunk_ms;
  Wide frames = (product + 999) / 1000;
  if (frames == 0) frames = 1;
  const Wide wide = frames * frame_size;
  std::uint64_t bytes = wide > kMax ? kMax : static_cast<std::uint64_t>(wide);
  bytes = std::clamp(bytes, frame_size, std::max(frame_size, kMaxChunkBytes));
  return bytes - bytes % frame_size;
}

std::unique_ptr<ws_client::OutgoingStream> paced_spool_audio(std::shared_ptr<const SpoolFile> file,
                                                             std::uint64_t chunk_bytes, async::Duration interval,
                                                             ws_client::Message finalize) {
  return std::make_unique<PacedSpoolAudio>(std::move(file), chunk_bytes, interval, std::move(finalize));
}

async::Task<std::expected<BatchEventStreamPtr, SttClientError>> start_argmax_progressive_batch(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path path,
    std::optional<ProgressivePacing> pacing) {
  const auto pace = pacing.value_or(ProgressivePacing{});
  // A local base that does not parse never falls back to the cloud: nothing is decoded or sent.
  if (!parse_listen_base(api_base)) co_return std::unexpected(audio_processing_error("invalid api_base URL"));
  auto spooling = async::spawn_blocking([path] { return spool_linear16_audio(path, /*keep_channels=*/true); });
  auto joined = co_await spooling.join();
  if (!joined) co_return std::unexpected(SttClientError{SttClientError::Kind::Task, joined.error().to_string()});
  if (!*joined) co_return std::unexpected(audio_processing_error(std::move(joined->error())));
  auto spool = std::move(**joined);

  const double duration =
      spool.sample_rate == 0 ? 0.0 : static_cast<double>(spool.frames) / static_cast<double>(spool.sample_rate);
  const auto channels = static_cast<std::uint8_t>(spool.channels == 0 ? 1 : std::min<std::size_t>(spool.channels, 2));
  const auto chunk_bytes = progressive_chunk_bytes(spool.sample_rate, spool.channels, pace.chunk_ms);
  params.channels = channels;
  params.sample_rate = spool.sample_rate;

  const ArgmaxLiveAdapter adapter;
  ListenClientBuilder builder{api_base, api_key, {}, params};
  auto building = build_live_request(std::move(builder), adapter, params, channels);
  auto request = co_await std::move(building);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto config = live_client_config(AdapterKind::argmax, LiveProtocol::standard, false, *request);
  auto connecting = ws_client::ws_connect_with_retry(config.request, config.retry, config.on_retry);
  auto socket = co_await std::move(connecting);
  if (!socket) co_return std::unexpected(SttClientError{SttClientError::Kind::WebSocket, socket.error().debug_string()});

  auto finalize = finalize_message(AdapterKind::argmax);
  auto audio = paced_spool_audio(spool.file, chunk_bytes, std::chrono::milliseconds(pace.interval_ms), std::move(*finalize));
  spool.file.reset();  // the audio source holds the spool from here
  auto stream = ws_client::start_stream(std::move(*socket), std::nullopt, std::move(config.keep_alive), std::move(audio));
  LiveResponseStream responses(std::move(stream.responses), &argmax_parse_response);
  co_return std::make_unique<ArgmaxProgressiveStream>(std::move(responses), duration);
}

}  // namespace tessarin_client::argmax
