#include "listener/live_dispatch.hpp"

#include <base/log.hpp>
#include <listener-core/root/live_mode.hpp>
#include <soniox/live.hpp>
#include <tessarin-client/adapter/argmax/live.hpp>
#include <tessarin-client/adapter/assemblyai/live.hpp>
#include <tessarin-client/adapter/cartesia.hpp>
#include <tessarin-client/adapter/corvane.hpp>
#include <tessarin-client/adapter/dashscope/live.hpp>
#include <tessarin-client/adapter/deepgram_flux.hpp>
#include <tessarin-client/adapter/deepgram_live.hpp>
#include <tessarin-client/adapter/elevenlabs/live.hpp>
#include <tessarin-client/adapter/fireworks/live.hpp>
#include <tessarin-client/adapter/gladia.hpp>
#include <tessarin-client/adapter/google_generative_ai/live.hpp>
#include <tessarin-client/adapter/meta/live.hpp>
#include <tessarin-client/adapter/mistral/live.hpp>
#include <tessarin-client/adapter/nari/live.hpp>
#include <tessarin-client/adapter/openai/live.hpp>
#include <tessarin-client/adapter/smallestai/live.hpp>
#include <tessarin-client/adapter/wisprflow.hpp>
#include <tessarin-client/adapter/xai_live.hpp>
#include <tessarin-client/dashscope_task.hpp>
#include <tessarin-client/endpoints.hpp>
#include <tessarin-client/language_support.hpp>
#include <tessarin-client/on_device.hpp>

#include "listener/classify.hpp"
#include "listener/response_source.hpp"

namespace listener {

namespace tc = tessarin_client;
using tc::AdapterKind;
using tessarin_interface::StreamResponse;

namespace {

template <class Adapter>
tc::LiveConnectionParts stateless_parts(AdapterKind kind, tc::LiveParseFn parse,
                                        tc::LiveProtocol protocol = tc::LiveProtocol::standard) {
  return {std::make_shared<Adapter>(), protocol, false, std::move(parse), tc::binary_audio_message,
          tc::stateless_finalize_fn(kind, protocol), std::nullopt};
}

tc::LiveConnectionParts xai_parts() {
  auto adapter = std::make_shared<tc::xai_live::XaiLiveAdapter>();
  tc::LiveParseFn parse = [adapter](std::string_view text) { return adapter->parse_response(text); };
  return {adapter, tc::LiveProtocol::standard, false, std::move(parse), tc::binary_audio_message,
          tc::stateless_finalize_fn(AdapterKind::xai), std::nullopt};
}

// A fresh packet state per connection, shared by its audio messages, finalize frames and parser.
tc::LiveConnectionParts wisprflow_parts(const tessarin_interface::ListenParams& params,
                                        const std::optional<std::string>& api_key) {
  auto state = std::make_shared<tc::wisprflow::State>();
  tc::LiveParseFn parse = [state](std::string_view text) { return tc::wisprflow::wisprflow_parse_response(*state, text); };
  tc::AudioToMessage audio = [state](tc::AudioChunk chunk) {
    return tc::wisprflow::wisprflow_audio_message(*state, *chunk);
  };
  return {std::make_shared<tc::wisprflow::WisprflowLiveAdapter>(), tc::LiveProtocol::standard, false, std::move(parse),
          std::move(audio), tc::wisprflow::wisprflow_finalize_fn(state),
          ws_client::Message::text(tc::wisprflow::wisprflow_initial_message(api_key, params))};
}

// Names in refusal texts.
std::string_view display_name(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::wisprflow: return "WisprFlow";
    case AdapterKind::aquavoice: return "AquaVoice";
    case AdapterKind::argmax: return "Argmax";
    case AdapterKind::fireworks: return "Fireworks";
    case AdapterKind::assemblyai: return "AssemblyAI";
    case AdapterKind::openai: return "OpenAI";
    case AdapterKind::openrouter: return "OpenRouter";
    case AdapterKind::siliconflow: return "SiliconFlow";
    case AdapterKind::zai: return "Zai";
    case AdapterKind::gladia: return "Gladia";
    case AdapterKind::elevenlabs: return "ElevenLabs";
    case AdapterKind::dashscope: return "DashScope";
    case AdapterKind::mistral: return "Mistral";
    case AdapterKind::meta: return "Meta";
    case AdapterKind::pyannote: return "Pyannote";
    case AdapterKind::cohere: return "Cohere";
    case AdapterKind::aws_transcribe: return "AwsTranscribe";
    case AdapterKind::azure_speech: return "AzureSpeech";
    case AdapterKind::google_cloud: return "GoogleCloud";
    case AdapterKind::google_generative_ai: return "GoogleGenerativeAi";
    case AdapterKind::groq: return "Groq";
    case AdapterKind::revai: return "RevAi";
    case AdapterKind::speechmatics: return "Speechmatics";
    case AdapterKind::together: return "Together";
    case AdapterKind::nari: return "Nari";
    case AdapterKind::smallestai: return "SmallestAi";
    case AdapterKind::cartesia: return "Cartesia";
    case AdapterKind::soniox: return "Soniox";
    case AdapterKind::deepgram: return "Deepgram";
    case AdapterKind::xai: return "Xai";
    case AdapterKind::corvane: return "Brevanto Cloud";
  }
  return "Unknown";
}

listener_core::ListenerInitError refused(std::string message) {
  listener_core::ListenerInitError error;
  error.message = std::move(message);
  return error;
}

}  // namespace

tessarin_interface::ListenParams build_listen_params(const ListenerArgs& args) {
  tessarin_interface::ListenParams params;
  params.model = args.model;
  params.channels = 1;  // also for two channels: the live client sets what one connection carries
  params.sample_rate = 16000;
  params.languages = args.languages;
  params.keywords = args.keywords;
  params.custom_query = std::map<std::string, std::string>{{"redemption_time_ms", args.onboarding ? "60" : "400"}};
  return params;
}

namespace {

// The stream task: owns the session's response source and finalize handle for the loop's whole run.
async::Task<std::vector<StreamResponse>> run_stream_task(std::shared_ptr<LiveStreamParts> parts, ListenerRef self,
                                                         ShutdownReceiver shutdown, double offset_secs,
                                                         std::uint64_t started_unix_millis) {
  ActorStreamListener<ListenerMsg> listener(std::move(self), listener_stream_messages());
  auto last = co_await listener_stream_loop(*parts->responses, *parts->handle, listener, std::move(shutdown),
                                            offset_secs, started_unix_millis);
  co_return last;
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

listener_core::ListenerInitError start_error(const tc::LiveOpenError& error, const ListenerArgs& args,
                                             AdapterKind kind) {
  if (const auto* socket = error.socket_error()) {
    return init_error_from_connect_failure(tc::adapter_kind_as_str(kind), *socket, args.api_key.reveal());
  }
  return init_error_from_client_build_failure(std::get<tc::SttClientError>(error.value), args.api_key.reveal());
}

}  // namespace

std::optional<LiveAdapterRow> live_adapter_row(AdapterKind kind, std::string_view model) {
  switch (kind) {
    case AdapterKind::deepgram:
      if (tc::is_flux_model(model)) {
        return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) {
                                return stateless_parts<tc::deepgram_flux::DeepgramFluxLiveAdapter>(
                                    AdapterKind::deepgram, tc::deepgram_flux::deepgram_flux_parse_response,
                                    tc::LiveProtocol::deepgram_flux);
                              }};
      }
      return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) {
                              return stateless_parts<tc::deepgram_live::DeepgramLiveAdapter>(
                                  AdapterKind::deepgram, tc::deepgram_live::deepgram_parse_response);
                            }};
    case AdapterKind::corvane:
      return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) {
                              return stateless_parts<tc::corvane::CorvaneLiveAdapter>(
                                  AdapterKind::corvane, tc::corvane::corvane_parse_response);
                            }};
    case AdapterKind::cartesia:
      return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) {
                              return stateless_parts<tc::cartesia::CartesiaLiveAdapter>(
                                  AdapterKind::cartesia, tc::cartesia::cartesia_parse_response);
                            }};
    case AdapterKind::xai:
      return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) { return xai_parts(); }};
    case AdapterKind::argmax:
      return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) {
                              return stateless_parts<tc::argmax::ArgmaxLiveAdapter>(AdapterKind::argmax,
                                                                                     tc::argmax::argmax_parse_response);
                            }};
    case AdapterKind::soniox:
      return LiveAdapterRow{kind, [](const tessarin_interface::ListenParams& params, std::uint8_t channels,
                                     const std::optional<std::string>& api_key) {
                              auto parts = stateless_parts<soniox::SonioxLiveAdapter>(AdapterKind::soniox,
                                                                                       soniox::soniox_parse_response);
                              parts.initial_message = soniox::soniox_initial_message(api_key, params, channels);
                              return parts;
                            }};
    case AdapterKind::openai:
      return LiveAdapterRow{kind, [](const tessarin_interface::ListenParams& params, std::uint8_t, const auto&) {
                              return tc::openai::openai_connection_parts(params);
                            }};
    case AdapterKind::assemblyai:
      return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) {
                              return tc::assemblyai::assemblyai_connection_parts();
                            }};
    case AdapterKind::dashscope:
      if (tc::is_dashscope_streaming_model(model)) {
        return LiveAdapterRow{kind, [](const tessarin_interface::ListenParams& params, std::uint8_t, const auto&) {
                                return tc::dashscope::dashscope_task_connection_parts(params);
                              }};
      }
      return LiveAdapterRow{kind, [](const tessarin_interface::ListenParams& params, std::uint8_t, const auto&) {
                              return tc::dashscope::dashscope_realtime_connection_parts(params);
                            }};
    case AdapterKind::fireworks:
      return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) {
                              return tc::fireworks::fireworks_connection_parts();
                            }};
    case AdapterKind::google_generative_ai:
      return LiveAdapterRow{kind, [](const tessarin_interface::ListenParams& params, std::uint8_t, const auto&) {
                              namespace g = tc::google_generative_ai;
                              return tc::LiveConnectionParts{std::make_shared<g::GeminiLiveAdapter>(), tc::LiveProtocol::standard,
                                                             false, g::google_generative_ai_parse_response,
                                                             g::google_generative_ai_audio_message,
                                                             tc::stateless_finalize_fn(AdapterKind::google_generative_ai),
                                                             g::google_generative_ai_initial_message(params)};
                            }};
    case AdapterKind::mistral: {
      // One adapter per session start: a split start's two sockets share its word counter.
      auto adapter = std::make_shared<tc::mistral::MistralLiveAdapter>();
      return LiveAdapterRow{kind, [adapter](const tessarin_interface::ListenParams& params, std::uint8_t, const auto&) {
                              tc::LiveParseFn parse = [adapter](std::string_view text) { return adapter->parse_response(text); };
                              return tc::LiveConnectionParts{adapter, tc::LiveProtocol::standard, false, std::move(parse),
                                                             tc::mistral::mistral_audio_message,
                                                             tc::stateless_finalize_fn(AdapterKind::mistral),
                                                             tc::mistral::mistral_initial_message(params)};
                            }};
    }
    case AdapterKind::nari:
      return LiveAdapterRow{kind, [](const tessarin_interface::ListenParams& params, std::uint8_t, const auto&) {
                              // A fresh state per socket.
                              auto adapter = std::make_shared<tc::nari::NariLiveAdapter>();
                              tc::LiveParseFn parse = [adapter](std::string_view text) { return adapter->parse_response(text); };
                              tc::AudioToMessage audio = [adapter](tc::AudioChunk chunk) { return adapter->audio_message(chunk); };
                              return tc::LiveConnectionParts{adapter, tc::LiveProtocol::standard, false, std::move(parse),
                                                             std::move(audio), tc::stateless_finalize_fn(AdapterKind::nari),
                                                             tc::nari::nari_initial_message(params)};
                            }};
    case AdapterKind::meta:
      return LiveAdapterRow{kind, [](const tessarin_interface::ListenParams& params, std::uint8_t,
                                     const std::optional<std::string>& api_key) {
                              // A fresh state per socket.
                              auto adapter = std::make_shared<tc::meta::MetaLiveAdapter>();
                              tc::LiveParseFn parse = [adapter](std::string_view text) { return adapter->parse_response(text); };
                              return tc::LiveConnectionParts{adapter, tc::LiveProtocol::standard, false, std::move(parse),
                                                             tc::binary_audio_message, tc::stateless_finalize_fn(AdapterKind::meta),
                                                             tc::meta::meta_initial_message(api_key, params)};
                            }};
    case AdapterKind::smallestai:
      return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) {
                              return stateless_parts<tc::smallestai::SmallestLiveAdapter>(
                                  AdapterKind::smallestai, tc::smallestai::smallestai_parse_response);
                            }};
    case AdapterKind::elevenlabs:
      return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) {
                              auto parts = stateless_parts<tc::elevenlabs::ElevenLabsLiveAdapter>(
                                  AdapterKind::elevenlabs, tc::elevenlabs::elevenlabs_parse_response);
                              parts.audio = tc::elevenlabs::elevenlabs_audio_message;
                              return parts;
                            }};
    case AdapterKind::gladia:
      return LiveAdapterRow{kind, [](const auto&, std::uint8_t, const auto&) {
                              return stateless_parts<tc::gladia::GladiaLiveAdapter>(AdapterKind::gladia,
                                                                                     tc::gladia::gladia_parse_response);
                            }};
    case AdapterKind::wisprflow:
      return LiveAdapterRow{kind, [](const tessarin_interface::ListenParams& params, std::uint8_t,
                                     const std::optional<std::string>& api_key) { return wisprflow_parts(params, api_key); }};
    default: return std::nullopt;
  }
}

std::optional<Refusal> live_refusal(const ListenerArgs& args) {
  if (args.transcription_mode == listener_core::TranscriptionMode::batch) {
    return Refusal{"listener_batch_mode: live listener is disabled for batch transcription"};
  }
  // Sessions for an on-device engine: a model the engine does not know, or the engine itself, which this
  // platform does not have.
  const auto sorvel = tc::sorvel_target_check(args.base_url, args.model);
  if (!sorvel) return Refusal{sorvel.error()};
  if (*sorvel) return Refusal{std::string(tc::kSorvelUnsupportedPlatform)};
  const auto apple_speech = tc::apple_speech_target_check(args.base_url, args.model);
  if (!apple_speech) return Refusal{apple_speech.error()};
  if (*apple_speech) return Refusal{std::string(tc::kAppleSpeechUnsupportedPlatform)};
  const auto kind = tc::adapter_kind_from_host(args.base_url);
  const std::string name(display_name(kind));
  if (!tc::is_live_capable(kind)) return Refusal{"provider_batch_only: " + name + " only supports batch transcription"};
  if (!live_adapter_row(kind, args.model)) {
    return Refusal{"provider_unavailable: " + name + " live transcription is not available yet", true};
  }
  return std::nullopt;
}

std::optional<listener_core::ListenerInitError> refusal_error(const ListenerArgs& args) {
  auto refusal = live_refusal(args);
  if (!refusal) return std::nullopt;
  auto error = refused(std::move(refusal->message));
  if (refusal->provider_configuration) {
    const auto provider = std::string(tc::adapter_kind_as_str(tc::adapter_kind_from_host(args.base_url)));
    error.degraded = DegradedError{DegradedError::Kind::ProviderConfiguration, provider, error.message}.to_json();
  }
  return error;
}

async::Task<std::expected<ListenStreamHandles, listener_core::ListenerInitError>> spawn_listen_stream(
    ListenerArgs args, ListenerRef self, DispatchOptions options) {
  if (auto error = refusal_error(args)) co_return std::unexpected(std::move(*error));
  const auto kind = tc::adapter_kind_from_host(args.base_url);
  auto row = *live_adapter_row(kind, args.model);
  const bool dual = channel_mode_of(args) == ChannelMode::MicAndSpeaker;

  auto [shutdown_tx, shutdown_rx] = shutdown_signal();
  const double offset_secs =
      args.start_offset_secs ? *args.start_offset_secs
                             : std::chrono::duration<double>(async::Clock::global().now() - args.started).count();
  const std::uint64_t started_unix_millis = unix_millis(args.started_at);

  auto session_options = tc::listener_session_options(
      args.base_url, args.api_key.empty() ? std::nullopt : std::optional<std::string>(args.api_key.reveal()),
      build_listen_params(args),
      options.device_fingerprint ? std::optional<std::string>(options.device_fingerprint()) : std::nullopt);
  const auto api_key = session_options.builder.api_key;
  tc::LiveConnectionFactory factory = [parts = row.parts, api_key](const tessarin_interface::ListenParams& params,
                                                                   std::uint8_t channels) {
    return parts(params, channels, api_key);
  };

  std::optional<AudioSender> audio;
  std::optional<std::expected<tc::LiveSession, tc::LiveOpenError>> opened;
  if (dual) {
    auto [tx, rx] = async::mpsc_bounded<tc::DualItem>(kAudioQueueCapacity);
    audio.emplace(std::move(tx));
    opened.emplace(co_await tc::open_two_channels(std::move(session_options), std::move(factory), std::move(rx)));
  } else {
    auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(kAudioQueueCapacity);
    audio.emplace(std::move(tx));
    opened.emplace(co_await tc::open_single_channel(std::move(session_options), std::move(factory), std::move(rx)));
  }
  if (!*opened) {
    auto error = start_error(opened->error(), args, kind);
    if (const auto* socket = opened->error().socket_error()) {
      base::log::warn(kListenerLogTarget, "listen_ws_connect_failed",
                      {{"corvane.session.id", args.session_id},
                       {"corvane.stt.provider.name", std::string(tc::adapter_kind_as_str(kind))},
                       {"error.message", bounded_redacted(socket->debug_string(), args.api_key.reveal())}});
    }
    if (options.report_error) options.report_error(args.session_id, error.message);
    co_return std::unexpected(std::move(error));
  }

  auto parts = std::make_shared<LiveStreamParts>(live_stream_parts(std::move(**opened)));
  auto task = run_stream_task(std::move(parts), std::move(self), std::move(shutdown_rx), offset_secs,
                              started_unix_millis);
  co_return ListenStreamHandles{std::move(*audio), async::spawn(std::move(task)), std::move(shutdown_tx),
                                std::string(tc::adapter_kind_as_str(kind))};
}

StreamStarter live_stream_starter(DispatchOptions options) {
  return [options = std::move(options)](ListenerArgs args, ListenerRef self) {
    return spawn_listen_stream(std::move(args), std::move(self), options);
  };
}

}  // namespace listener
