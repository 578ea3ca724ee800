#include "dictation-plugin/preview_session.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>

#include <async/clock.hpp>
#include <async/select.hpp>
#include <listener/live_dispatch.hpp>
#include <tessarin-client/live_session.hpp>

#include "dictation-plugin/preview_transcript.hpp"

namespace dictation {
namespace {

namespace tc = tessarin_client;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_loopback_host(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4: return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6: return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: return lower(url.encoded_host().decode()) == "localhost";
    default: return false;
  }
}

// What one pass of the receive loop decided.
enum class Step { go_on, end_without_text, end_with_text };

}  // namespace

bool preview_base_url_accepted(std::string_view base_url) {
  auto parsed = boost::urls::parse_absolute_uri(base_url);
  if (!parsed) return false;
  const std::string scheme = lower(parsed->scheme());
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return false;
  if (scheme == "https" || scheme == "wss") return true;
  if (scheme == "http" || scheme == "ws") return is_loopback_host(*parsed);
  return false;
}

std::optional<tc::AdapterKind> preview_adapter_kind(std::string_view provider) {
  for (const auto kind : tc::all_adapter_kinds()) {
    if (tc::adapter_kind_as_str(kind) == provider && tc::is_live_capable(kind)) return kind;
  }
  return std::nullopt;
}

async::Task<std::optional<std::string>> connect_dictation_preview(PreviewConfig config, PreviewAudioReceiver audio,
                                                                  UpdateSender updates) {
  if (!preview_base_url_accepted(config.base_url)) co_return std::nullopt;
  const auto kind = preview_adapter_kind(config.provider);
  if (!kind) co_return std::nullopt;
  // Gladia's row opens its session over HTTP first (x-gladia-key) and connects to the socket URL the
  // reply names, with no credential on the upgrade; a house-cloud or loopback base is taken as the
  // proxy and gets its listen URL instead.
  auto row = listener::live_adapter_row(*kind, config.params.model.value_or(""));
  if (!row) co_return std::nullopt;

  auto params = config.params;
  params.sample_rate = kDictationSampleRate;
  params.channels = 1;
  tc::LiveSessionOptions options;
  options.builder.api_base = config.base_url;
  options.builder.api_key = config.api_key;
  options.builder.params = params;
  tc::LiveConnectionFactory factory = [parts = row->parts, key = std::optional<std::string>(config.api_key)](
                                          const tessarin_interface::ListenParams& p, std::uint8_t channels) {
    return parts(p, channels, key);
  };
  auto [socket_audio, socket_audio_rx] = async::mpsc_bounded<tc::SingleItem>(kPreviewAudioCapacity);
  std::optional<async::MpscSender<tc::SingleItem>> to_socket(std::move(socket_audio));
  auto opened = co_await tc::open_single_channel(std::move(options), std::move(factory), std::move(socket_audio_rx));
  if (!opened) co_return std::nullopt;
  tc::LiveSessionReader reader(std::move(*opened));

  PreviewTranscript transcript(config.provider);
  bool stopped = false;
  async::TimePoint finalize_deadline{};

  auto handle = [&](std::optional<tc::LiveResult> item) -> Step {
    if (!item || !*item) return Step::end_without_text;
    auto response = std::move(**item);
    if (std::holds_alternative<tessarin_interface::ErrorResponse>(response)) return Step::end_without_text;
    const auto* results = std::get_if<tessarin_interface::TranscriptResponse>(&response);
    const bool finalize_answer = results && results->from_finalize && stopped;
    if (auto update = apply_preview_result(transcript, std::move(response))) {
      if (!updates || !updates(write_recording_update(*update))) return Step::end_without_text;
    }
    if (!finalize_answer) return Step::go_on;
    return transcript.partial_pending() ? Step::end_without_text : Step::end_with_text;
  };

  for (;;) {
    Step step = Step::go_on;
    if (!stopped) {
      auto event = co_await async::select_fair(audio.recv(), reader.ready_within(async::TimePoint::max()));
      if (event.index() == 0) {
        auto block = std::get<0>(std::move(event));
        if (!block) {
          // The audio ended: what was queued goes out, then the provider's final results are asked for.
          stopped = true;
          to_socket.reset();
          reader.finalize();
          finalize_deadline = async::Clock::global().now() + kPreviewFinalizeWait;
          continue;
        }
        auto sent = co_await to_socket->send(tc::SingleItem(std::make_shared<const std::string>(std::move(*block))));
        if (!sent) co_return std::nullopt;
        continue;
      }
      auto ready = reader.try_take();
      if (!ready) continue;
      step = handle(std::move(*ready));
    } else {
      auto item = co_await reader.next_within(finalize_deadline);
      if (!item) co_return std::nullopt;
      step = handle(std::move(*item));
    }
    if (step == Step::end_without_text) co_return std::nullopt;
    if (step == Step::end_with_text) co_return transcript.committed_text();
  }
}

}  // namespace dictation
