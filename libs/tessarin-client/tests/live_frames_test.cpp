#include "tessarin-client/live_frames.hpp"

#include <gtest/gtest.h>

namespace tc = tessarin_client;
using tc::AdapterKind;
using ws_client::Message;

namespace {

TEST(OutgoingFrames, ControlMessagesAreOneEncoderForEveryProvider) {
  EXPECT_EQ(tc::encode_outgoing_frame(tc::ControlMessage::KeepAlive), Message::text(R"({"type":"KeepAlive"})"));
  EXPECT_EQ(tc::encode_outgoing_frame(tc::ControlMessage::Finalize), Message::text(R"({"type":"Finalize"})"));
  EXPECT_EQ(tc::encode_outgoing_frame(tc::ControlMessage::CloseStream), Message::text(R"({"type":"CloseStream"})"));
  const std::string pcm("\x01\x00\xff\x7f\x00", 5);
  EXPECT_EQ(tc::encode_outgoing_frame(Message::binary(pcm)), Message::binary(pcm));
}

TEST(FinalizeFrames, BytesPerProvider) {
  const std::pair<AdapterKind, std::string_view> cases[] = {
      {AdapterKind::deepgram, R"({"type":"Finalize"})"},
      {AdapterKind::corvane, R"({"type":"Finalize"})"},
      {AdapterKind::argmax, R"({"type":"Finalize"})"},
      {AdapterKind::soniox, R"({"type":"finalize"})"},
      {AdapterKind::smallestai, R"({"type":"finalize"})"},
      {AdapterKind::cartesia, R"({"type":"close"})"},
      {AdapterKind::xai, R"({"type":"audio.done"})"},
      {AdapterKind::assemblyai, R"({"type":"Terminate"})"},
      {AdapterKind::gladia, R"({"type":"stop_recording"})"},
      {AdapterKind::meta, R"({"type":"endStream"})"},
      {AdapterKind::elevenlabs, R"({"message_type":"commit"})"},
      {AdapterKind::fireworks, R"({"checkpoint_id":"final"})"},
      {AdapterKind::google_generative_ai, R"({"realtimeInput":{"audioStreamEnd":true}})"},
      {AdapterKind::openai, R"({"type":"input_audio_buffer.commit"})"},
      {AdapterKind::dashscope, R"({"type":"session.finish"})"},
      {AdapterKind::mistral, R"({"type":"input_audio.end"})"},
      {AdapterKind::nari, R"({"event_id":"corvane_end_of_input","type":"input_audio_buffer.commit"})"},
  };
  for (const auto& [kind, frame] : cases) {
    EXPECT_EQ((*tc::stateless_finalize_fn(kind))(), std::vector<Message>{Message::text(std::string(frame))})
        << tc::adapter_kind_as_str(kind);
  }
  EXPECT_EQ(tc::finalize_message(AdapterKind::deepgram, tc::LiveProtocol::deepgram_flux),
            Message::text(R"({"type":"CloseStream"})"));
  EXPECT_FALSE(tc::finalize_message(AdapterKind::wisprflow));
}

TEST(KeepAliveFrames, OnlyDeepgramStyleAndSoniox) {
  for (auto kind : {AdapterKind::deepgram, AdapterKind::corvane, AdapterKind::argmax}) {
    EXPECT_EQ(tc::keep_alive_message(kind), Message::text(R"({"type":"KeepAlive"})"));
  }
  EXPECT_EQ(tc::keep_alive_message(AdapterKind::soniox), Message::text(R"({"type":"keepalive"})"));
  EXPECT_FALSE(tc::keep_alive_message(AdapterKind::deepgram, tc::LiveProtocol::deepgram_flux));
  EXPECT_FALSE(tc::keep_alive_message(AdapterKind::openai));
}

std::string tags(const std::vector<std::string>& in) {
  std::vector<tessarin_interface::Language> languages;
  for (const auto& tag : in) languages.push_back(tessarin_interface::parse_language(tag).value());
  std::string out;
  for (const auto& l : tc::dedup_languages(languages)) out += (out.empty() ? "" : " ") + tessarin_interface::language_tag(l);
  return out;
}

TEST(DedupLanguages, FirstPlaceKeptLaterRegionlessWins) {
  EXPECT_EQ(tags({}), "");
  EXPECT_EQ(tags({"de", "fr-FR", "ja"}), "de fr-FR ja");
  EXPECT_EQ(tags({"en-US", "en"}), "en");
  EXPECT_EQ(tags({"en", "en-US"}), "en");
  EXPECT_EQ(tags({"en-US", "en-GB"}), "en-US");
  EXPECT_EQ(tags({"en-US", "fr", "en"}), "en fr");
  EXPECT_EQ(tags({"zh-Hans", "zh-Hant"}), "zh-Hant");
}

}  // namespace
