#include "tessarin-client/live_frames.hpp"

#include <algorithm>

namespace tessarin_client {
namespace {

std::string control_text(ControlMessage message) {
  std::string out;
  serialize_control_message(message, out);
  return out;
}

}  // namespace

void serialize_control_message(ControlMessage message, std::string& out) {
  out += R"({"type":")";
  switch (message) {
    case ControlMessage::Finalize: out += "Finalize"; break;
    case ControlMessage::KeepAlive: out += "KeepAlive"; break;
    case ControlMessage::CloseStream: out += "CloseStream"; break;
  }
  out += R"("})";
}

ws_client::Message encode_outgoing_frame(OutgoingItem item) {
  if (auto* message = std::get_if<ws_client::Message>(&item)) return std::move(*message);
  return ws_client::Message::text(control_text(std::get<ControlMessage>(item)));
}

std::optional<ws_client::Message> finalize_message(AdapterKind kind, LiveProtocol protocol) {
  using enum AdapterKind;
  auto text = [](std::string s) { return std::optional(ws_client::Message::text(std::move(s))); };
  switch (kind) {
    case deepgram:
      return protocol == LiveProtocol::deepgram_flux ? text(control_text(ControlMessage::CloseStream))
                                                     : text(control_text(ControlMessage::Finalize));
    case corvane:
    case argmax: return text(control_text(ControlMessage::Finalize));
    case soniox:
    case smallestai: return text(R"({"type":"finalize"})");
    case cartesia: return text(R"({"type":"close"})");
    case xai: return text(R"({"type":"audio.done"})");
    case assemblyai: return text(R"({"type":"Terminate"})");
    case gladia: return text(R"({"type":"stop_recording"})");
    case meta: return text(R"({"type":"endStream"})");
    case elevenlabs: return text(R"({"message_type":"commit"})");
    case fireworks: return text(R"({"checkpoint_id":"final"})");
    case google_generative_ai: return text(R"({"realtimeInput":{"audioStreamEnd":true}})");
    case openai: return text(R"({"type":"input_audio_buffer.commit"})");
    case dashscope: return text(R"({"type":"session.finish"})");
    case mistral: return text(R"({"type":"input_audio.end"})");
    case nari: return text(R"({"event_id":"corvane_end_of_input","type":"input_audio_buffer.commit"})");
    default: return std::nullopt;
  }
}

FinalizeFn stateless_finalize_fn(AdapterKind kind, LiveProtocol protocol) {
  auto frame = finalize_message(kind, protocol);
  return std::make_shared<const std::function<std::vector<ws_client::Message>()>>([frame] {
    return frame ? std::vector<ws_client::Message>{*frame} : std::vector<ws_client::Message>{};
  });
}

std::optional<ws_client::Message> keep_alive_message(AdapterKind kind, LiveProtocol protocol) {
  using enum AdapterKind;
  if ((kind == deepgram && protocol == LiveProtocol::standard) || kind == corvane || kind == argmax) {
    return ws_client::Message::text(control_text(ControlMessage::KeepAlive));
  }
  if (kind == soniox) return ws_client::Message::text(R"({"type":"keepalive"})");
  return std::nullopt;
}

std::vector<tessarin_interface::Language> dedup_languages(const std::vector<tessarin_interface::Language>& languages) {
  std::vector<tessarin_interface::Language> out;
  for (const auto& language : languages) {
    auto seen = std::ranges::find(out, language.iso639, &tessarin_interface::Language::iso639);
    if (seen == out.end()) {
      out.push_back(language);
    } else if (!language.region) {
      *seen = language;
    }
  }
  return out;
}

}  // namespace tessarin_client
