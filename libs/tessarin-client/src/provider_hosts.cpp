#include "tessarin-client/provider_hosts.hpp"

#include <atomic>
#include <mutex>

namespace tessarin_client {
namespace {

std::mutex& table_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const ProviderHosts>& table() {
  static std::shared_ptr<const ProviderHosts> hosts =
      std::make_shared<const ProviderHosts>(ProviderHosts::defaults());
  return hosts;
}

}  // namespace

ProviderHosts ProviderHosts::defaults() {
  ProviderHosts h;
  auto set = [&](CloudProvider p, std::vector<std::string> domains, std::string host, std::string path) {
    h.cloud[static_cast<std::size_t>(p)] = {std::move(domains), std::move(host), std::move(path)};
  };
  using enum CloudProvider;
  set(aquavoice, {"aquavoice.com"}, "api.aquavoice.com", "/");
  set(cartesia, {"cartesia.ai"}, "api.cartesia.ai", "/stt/turns/websocket");
  set(deepgram, {"deepgram.com"}, "api.deepgram.com", "/v1/listen");
  set(assemblyai, {"assemblyai.com"}, "streaming.assemblyai.com", "/v3/ws");
  set(soniox, {"soniox.com"}, "stt-rt.soniox.com", "/transcribe-websocket");
  set(fireworks, {"fireworks.ai"}, "audio-streaming.api.fireworks.ai", "/v1/audio/transcriptions/streaming");
  set(openai, {"openai.com"}, "api.openai.com", "/v1/realtime");
  set(gladia, {"gladia.io"}, "api.gladia.io", "/v2/live");
  set(elevenlabs, {"elevenlabs.io"}, "api.elevenlabs.io", "/v1/speech-to-text/realtime");
  set(dashscope, {"aliyuncs.com"}, "dashscope-intl.aliyuncs.com", "/api-ws/v1/realtime");
  set(mistral, {"mistral.ai"}, "api.mistral.ai", "/v1/audio/transcriptions/realtime");
  set(meta, {"llama.com"}, "api.llama.com", "/v1/asr/realtime");
  set(pyannote, {"pyannote.ai"}, "api.pyannote.ai", "/v1/diarize");
  set(cohere, {"cohere.com"}, "api.cohere.com", "/");
  set(aws_transcribe, {"amazonaws.com"}, "transcribestreaming.us-east-1.amazonaws.com", "/");
  set(azure_speech, {"cognitiveservices.azure.com", "cognitive.microsoft.com"},
      "eastus.api.cognitive.microsoft.com", "/");
  set(google_cloud, {"speech.googleapis.com"}, "speech.googleapis.com", "/");
  set(google_generative_ai, {"generativelanguage.googleapis.com"}, "generativelanguage.googleapis.com",
      "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent");
  set(groq, {"groq.com"}, "api.groq.com", "/");
  set(revai, {"rev.ai"}, "api.rev.ai", "/");
  set(speechmatics, {"speechmatics.com"}, "asr.api.speechmatics.com", "/");
  set(together, {"together.xyz"}, "api.together.xyz", "/");
  set(xai, {"x.ai"}, "api.x.ai", "/v1/stt");
  set(nari, {"nari.ai"}, "api.nari.ai", "/v1/realtime");
  set(smallestai, {"smallest.ai"}, "waves-api.smallest.ai", "/waves/v1/stt/live");
  h.wisprflow_api_host = "platform-api.wisprflow.ai";
  h.wisprflow_default_base = "https://platform-api.wisprflow.ai";
  h.house_cloud_api_host = "api.corvane.ai";
  h.openrouter_domain = "openrouter.ai";
  h.siliconflow_domains = {"siliconflow.com", "siliconflow.cn"};
  h.zai_domain = "z.ai";
  h.zai_api_host = "api.z.ai";
  h.siliconflow_api_host = "api.siliconflow.com";
  h.openrouter_api_host = "openrouter.ai";
  h.product_site_url = "https://corvane.ai";
  h.gemini_domain = "generativelanguage.googleapis.com";
  h.gemini_default_base = "https://generativelanguage.googleapis.com/v1beta";
  h.dashscope_task_path = "/api-ws/v1/inference";
  h.assemblyai_eu_streaming_host = "streaming.eu.assemblyai.com";
  h.assemblyai_api_base = "https://api.assemblyai.com";
  h.pyannote_api_base = "https://api.pyannote.ai/v1";
  h.fireworks_api_host = "api.fireworks.ai";
  h.fireworks_streaming_label = "audio-streaming";
  h.fireworks_batch_label = "audio-prod";
  return h;
}

std::shared_ptr<const ProviderHosts> provider_hosts() {
  std::lock_guard lock(table_mutex());
  return table();
}

std::shared_ptr<const ProviderHosts> set_provider_hosts(std::shared_ptr<const ProviderHosts> hosts) {
  std::lock_guard lock(table_mutex());
  auto previous = table();
  table() = std::move(hosts);
  return previous;
}

}  // namespace tessarin_client
