#include <gtest/gtest.h>

#include "adapter_fixture.hpp"

#include "base/log.hpp"
#include "log_capture.hpp"
#include "tessarin-client/adapter/cartesia.hpp"
#include "tessarin-client/adapter/deepgram_flux.hpp"

namespace {

namespace ti = tessarin_interface;
namespace flux = tessarin_client::deepgram_flux;
namespace cartesia = tessarin_client::cartesia;

ti::ListenParams params(std::optional<std::string> model, std::vector<std::string> languages = {},
                        std::vector<std::string> keywords = {}) {
  return tessarin_client::testing::listen_params(std::move(model), std::move(languages), std::move(keywords));
}

TEST(DeepgramFluxUrl, BuildsTheV2ListenUrl) {
  struct Case {
    std::string base;
    ti::ListenParams params;
    std::string url;
  };
  auto custom = params(std::nullopt, {}, {"Brevanto AI"});
  custom.custom_query = std::map<std::string, std::string>{{"model", "x"}, {"eot_threshold", "0.7"}};
  const Case cases[] = {
      {"https://proxy.example.com/deepgram?tier=a", params(std::nullopt),
       "wss://proxy.example.com/deepgram/v2/listen?tier=a&model=flux-general-multi&encoding=linear16&sample_rate=16000"},
      {"https://api.deepgram.com/v1", params("flux-general-en", {"en", "de"}),
       "wss://api.deepgram.com/v2/listen?model=flux-general-en&encoding=linear16&sample_rate=16000"},
      {"https://api.deepgram.com/v1/", params("nova-3", {"en", "de"}),
       "wss://api.deepgram.com/v2/listen?model=flux-general-multi&encoding=linear16&sample_rate=16000"
       "&language_hint=en&language_hint=de"},
      {"https://api.deepgram.com/v1/listen", params(std::nullopt, {"pt-BR", "pt"}),
       "wss://api.deepgram.com/v2/listen?model=flux-general-multi&encoding=linear16&sample_rate=16000"
       "&language_hint=pt&language_hint=pt"},
      {"https://api.deepgram.com/v2/listen//", params(std::nullopt),
       "wss://api.deepgram.com/v2/listen?model=flux-general-multi&encoding=linear16&sample_rate=16000"},
      {"http://localhost:8080", params(std::nullopt),
       "ws://localhost:8080/v2/listen?model=flux-general-multi&encoding=linear16&sample_rate=16000"},
      {"https://127.0.0.1:9000/v2", params(std::nullopt),
       "ws://127.0.0.1:9000/v2/listen?model=flux-general-multi&encoding=linear16&sample_rate=16000"},
      {"https://api.deepgram.com", custom,
       "wss://api.deepgram.com/v2/listen?model=flux-general-multi&encoding=linear16&sample_rate=16000"
       "&keyterm=Brevanto+AI&eot_threshold=0.7&model=x"},
      {"not a url", params(std::nullopt),
       "wss://api.deepgram.com/v2/listen?model=flux-general-multi&encoding=linear16&sample_rate=16000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flux::deepgram_flux_build_ws_url(c.base, c.params).buffer(), c.url) << c.base;
  }
}

TEST_F(CaptureLog, DeepgramFluxParsesTurnsAndErrors) {
  auto parse = flux::deepgram_flux_parse_response;
  auto eager = parse(R"({"type":"TurnInfo","event":"EagerEndOfTurn","request_id":"r","audio_window_start":1.5,
      "audio_window_end":2.0,"transcript":"hi there","languages":["en"],
      "words":[{"word":"hi","start":1.5,"end":1.7,"confidence":0.5},{"word":"there","start":1.7,"end":2.0,"confidence":1.0}]})");
  ASSERT_EQ(eager.size(), 1u);
  const auto& result = std::get<ti::TranscriptResponse>(eager[0]);
  EXPECT_FALSE(result.is_final);
  EXPECT_FALSE(result.speech_final);
  EXPECT_EQ(result.start, 1.5);
  EXPECT_EQ(result.duration, 0.5);
  EXPECT_EQ(result.channel_index, (std::vector<std::int32_t>{0, 1}));
  const auto& alternative = result.channel.alternatives.at(0);
  EXPECT_EQ(alternative.confidence, 0.75);
  EXPECT_EQ(alternative.words.at(1).punctuated_word, "there");
  EXPECT_EQ(alternative.words.at(1).language, "en");
  EXPECT_EQ(result.metadata.model_info.name, "flux");
  EXPECT_EQ(result.metadata.request_id, "r");

  auto final = parse(R"({"type":"TurnInfo","event":"EndOfTurn","transcript":"ok","audio_window_start":3,
      "audio_window_end":2,"languages":["en","de"],"end_of_turn_confidence":0.9})");
  const auto& end = std::get<ti::TranscriptResponse>(final.at(0));
  EXPECT_TRUE(end.is_final && end.speech_final);
  EXPECT_EQ(end.duration, 0);
  EXPECT_EQ(end.channel.alternatives[0].confidence, 0.9);
  EXPECT_EQ(std::get<ti::TranscriptResponse>(parse(R"({"type":"TurnInfo","event":"Update","transcript":"x"})").at(0))
                .channel.alternatives[0].confidence,
            1.0);

  EXPECT_TRUE(parse(R"({"type":"TurnInfo","event":"EndOfTurn","transcript":"","words":[]})").empty());
  for (auto quiet : {R"({"type":"Connected","request_id":"x"})", R"({"type":"ConfigureSuccess"})",
                     R"({"type":"ConfigureFailure"})", R"({"type":"SomethingNew","x":1})"}) {
    EXPECT_TRUE(parse(quiet).empty()) << quiet;
  }
  const std::pair<std::string, std::string> errors[] = {
      {R"({"type":"Error","description":"d","message":"m"})", "d"},
      {R"({"type":"FatalError","message":"m"})", "m"},
      {R"({"type":"Error"})", "Deepgram Flux returned an unknown error"},
  };
  for (const auto& [frame, message] : errors) {
    auto responses = parse(frame);
    EXPECT_EQ(std::get<ti::ErrorResponse>(responses.at(0)), (ti::ErrorResponse{std::nullopt, message, "deepgram"}));
  }
  EXPECT_FALSE(capture_->contains("deepgram_flux_response_parse_failed"));
  for (auto bad : {R"({"type":"TurnInfo","event":"Finished","transcript":"x"})", R"({"type":"TurnInfo"})",
                   R"({"type":"TurnInfo","event":"Update","words":[{"word":"a","start":0,"end":1}]})", "not json",
                   R"({"type":"Connected"} x)"}) {
    EXPECT_TRUE(parse(bad).empty()) << bad;
  }
  int failures = 0;
  for (const auto& event : capture_->events()) {
    if (event.name != "deepgram_flux_response_parse_failed") continue;
    ++failures;
    EXPECT_EQ(std::get<std::string>(event.fields.at(0).value), "invalid_provider_payload");
  }
  EXPECT_EQ(failures, 5);
}

TEST(CartesiaUrl, BuildsTheTurnsSocketUrl) {
  const std::tuple<std::string, std::optional<std::string>, std::string> cases[] = {
      {"", std::nullopt,
       "wss://api.cartesia.ai/stt/turns/websocket?model=ink-2&encoding=pcm_s16le&sample_rate=16000"
       "&cartesia_version=2026-03-01"},
      {"https://proxy.example.com/some/path?a=1", "ink-whisper",
       "wss://proxy.example.com/stt/turns/websocket?a=1&model=ink-2&encoding=pcm_s16le&sample_rate=16000"
       "&cartesia_version=2026-03-01"},
      {"https://api.cartesia.ai", "cloud",
       "wss://api.cartesia.ai/stt/turns/websocket?model=ink-2&encoding=pcm_s16le&sample_rate=16000"
       "&cartesia_version=2026-03-01"},
      {"https://api.cartesia.ai", "auto",
       "wss://api.cartesia.ai/stt/turns/websocket?model=ink-2&encoding=pcm_s16le&sample_rate=16000"
       "&cartesia_version=2026-03-01"},
      {"https://api.cartesia.ai", "ink-3",
       "wss://api.cartesia.ai/stt/turns/websocket?model=ink-3&encoding=pcm_s16le&sample_rate=16000"
       "&cartesia_version=2026-03-01"},
      {"https://203.0.113.9:7443/x", std::nullopt,
       "wss://203.0.113.9:7443/stt/turns/websocket?model=ink-2&encoding=pcm_s16le&sample_rate=16000"
       "&cartesia_version=2026-03-01"},
  };
  for (const auto& [base, model, url] : cases) {
    auto p = params(model, {"de"}, {"kw"});
    EXPECT_EQ(cartesia::cartesia_build_ws_url(base, p).buffer(), url) << base;
  }
}

TEST_F(CaptureLog, CartesiaMapsEventsToResponses) {
  auto parse = cartesia::cartesia_parse_response;
  EXPECT_TRUE(parse(R"({"type":"connected","request_id":"r","transcript":"ignored"})").empty());
  EXPECT_EQ(std::get<ti::SpeechStartedResponse>(parse(R"({"type":"turn.start","request_id":"r"})").at(0)),
            (ti::SpeechStartedResponse{{0}, 0}));
  for (auto [frame, final] : {std::pair{R"({"request_id":"r","transcript":"","type":"turn.update"})", false},
                              std::pair{R"({"type":"turn.eager_end","transcript":"a","request_id":"r"})", false},
                              std::pair{R"({"type":"turn.end","transcript":"a b","request_id":"r"})", true}}) {
    auto responses = parse(frame);
    ASSERT_EQ(responses.size(), 1u) << frame;
    const auto& result = std::get<ti::TranscriptResponse>(responses[0]);
    EXPECT_EQ(result.is_final, final);
    EXPECT_EQ(result.speech_final, final);
    EXPECT_EQ(result.channel.alternatives.at(0).languages, std::vector<std::string>{"en"});
    EXPECT_EQ(result.channel.alternatives.at(0).confidence, 1.0);
    EXPECT_EQ(result.metadata.model_info.name, "ink-2");
    EXPECT_EQ(result.channel_index, (std::vector<std::int32_t>{0, 1}));
  }
  EXPECT_TRUE(parse(R"({"type":"turn.resume","request_id":"r"})").empty());
  auto done = std::get<ti::TerminalResponse>(parse(R"({"type":"done","request_id":"r"})").at(0));
  EXPECT_EQ(done.duration, 0);
  EXPECT_EQ(done.channels, 1u);
  EXPECT_FALSE(done.created.empty());
  EXPECT_EQ(std::get<ti::ErrorResponse>(parse(R"({"type":"error","title":"t","status_code":null})").at(0)),
            (ti::ErrorResponse{std::nullopt, "t", "cartesia"}));
  EXPECT_EQ(std::get<ti::ErrorResponse>(parse(R"({"type":"error","title":"t","message":"m","status_code":429})").at(0)),
            (ti::ErrorResponse{429, "m", "cartesia"}));
  EXPECT_FALSE(capture_->contains("cartesia_json_parse_failed"));
  for (auto bad : {R"({"type":"turn.end","transcript":"a"})", R"({"type":"Turn.End","transcript":"a","request_id":"r"})",
                   R"({"type":"turn.update","request_id":"r"})", R"({"type":"error","title":"t","status_code":4294967296})",
                   R"({"request_id":"r"})", R"("connected")", "7"}) {
    EXPECT_TRUE(parse(bad).empty()) << bad;
  }
  EXPECT_TRUE(capture_->contains("cartesia_json_parse_failed"));
  auto array = cartesia::cartesia_event_from_text(R"(["connected","r"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(std::get<cartesia::Connected>(*array).request_id, "r");
  auto missing = cartesia::cartesia_event_from_text(R"({"type":"turn.update","request_id":"r"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("missing field `transcript`"), std::string::npos);
}

}  // namespace

#include "tessarin-client/adapter/soniox.hpp"

namespace {

TEST(SonioxLiveUrl, DerivesTheRealTimeHostAndKeepsTheQueryApart) {
  namespace sl = tessarin_client::soniox_live;
  const std::tuple<std::string, std::string, tessarin_client::QueryPairs> cases[] = {
      {"", "wss://stt-rt.soniox.com/transcribe-websocket", {}},
      {"https://api.example.org:8443/v1?region=eu&x=1", "wss://stt-rt.example.org/transcribe-websocket",
       {{"region", "eu"}, {"x", "1"}}},
      {"https://soniox.example.org/v1", "wss://stt-rt.soniox.com/transcribe-websocket", {}},
      {"not a url", "wss://stt-rt.soniox.com/transcribe-websocket", {}},
      {"http://127.0.0.1:8080/v1?provider=soniox", "ws://127.0.0.1:8080/v1/listen", {{"provider", "soniox"}}},
  };
  for (const auto& [base, url, query] : cases) {
    auto built = sl::soniox_ws_base_url(base);
    EXPECT_EQ(built.url.buffer(), url) << base;
    EXPECT_EQ(built.query, query) << base;
  }
}

}  // namespace

#include "tessarin-client/adapter/deepgram_live.hpp"

namespace {

TEST_F(CaptureLog, DeepgramClassicFramesAreStreamResponsesAsTheyStand) {
  namespace dl = tessarin_client::deepgram_live;
  const std::string results =
      R"({"type":"Results","start":0,"duration":1,"is_final":true,"speech_final":false,"from_finalize":false,)"
      R"("channel":{"alternatives":[{"transcript":"hi","words":[],"confidence":0.9}]},)"
      R"("metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u"},)"
      R"("channel_index":[0,1]})";
  auto parsed = dl::deepgram_parse_response(results + "\r\n");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_TRUE(std::get<ti::TranscriptResponse>(parsed[0]).is_final);
  for (const auto& bad : {"[" + results + "]", std::string(R"({"type":"Other"})"), std::string("nope"), results + " x"}) {
    EXPECT_TRUE(dl::deepgram_parse_response(bad).empty()) << bad;
  }
  int failures = 0;
  for (const auto& event : capture_->events()) failures += event.name == "deepgram_json_parse_failed";
  EXPECT_EQ(failures, 4);
}

}  // namespace

#include "tessarin-client/adapter/xai_live.hpp"

namespace {

TEST_F(CaptureLog, XaiLiveUrlAndEvents) {
  tessarin_client::xai_live::XaiLiveAdapter adapter;
  auto p = params(std::nullopt, {"en", "de"}, {"Acme", "Q3 plan"});
  p.num_speakers = 2;
  EXPECT_EQ(adapter.build_ws_url("", p, 2).buffer(),
            "wss://api.x.ai/v1/stt?sample_rate=16000&encoding=pcm&interim_results=true&language=en&keyterm=Acme"
            "&keyterm=Q3+plan&multichannel=true&channels=2&diarize=true");
  EXPECT_EQ(adapter.build_ws_url("http://127.0.0.1:9000/v1?provider=xai", params(std::nullopt), 1).buffer(),
            "ws://127.0.0.1:9000/v1/listen?provider=xai&sample_rate=16000&encoding=pcm&interim_results=true");
  EXPECT_EQ(adapter.build_ws_url("https://proxy.example.com:8443/any?x=1", params(std::nullopt), 0).buffer(),
            "wss://proxy.example.com:8443/v1/stt?sample_rate=16000&encoding=pcm&interim_results=true");
  EXPECT_TRUE(adapter.build_ws_url("nope", params(std::nullopt), 1).buffer().empty());

  (void)adapter.build_ws_url("", params(std::nullopt), 2);
  const auto copy = adapter;  // clones share the channel count
  auto partial = copy.parse_response(
      R"({"type":"transcript.partial","text":" hi ","is_final":null,"speech_final":true,"start":1,"duration":0.5,)"
      R"("channel_index":1,"words":[{"text":"hi","start":1,"end":1.5,"speaker":null}]})");
  const auto& r = std::get<ti::TranscriptResponse>(partial.at(0));
  EXPECT_FALSE(r.is_final);
  EXPECT_TRUE(r.speech_final);
  EXPECT_EQ(r.channel.alternatives[0].transcript, " hi ");
  EXPECT_EQ(r.channel_index, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(r.channel.alternatives[0].words.at(0), (ti::StreamWord{"hi", 1, 1.5, 1.0, std::nullopt, "hi", std::nullopt}));

  auto done = std::get<ti::TranscriptResponse>(copy.parse_response(R"({"type":"transcript.done","text":"x","is_final":false})").at(0));
  EXPECT_TRUE(done.is_final && done.speech_final && done.from_finalize);
  EXPECT_EQ(std::get<ti::TerminalResponse>(copy.parse_response(R"({"type":"transcript.done","text":"\u3000","duration":3})").at(0)),
            (ti::TerminalResponse{"", "", 3, 1}));
  EXPECT_EQ(std::get<ti::ErrorResponse>(copy.parse_response(R"({"type":"error"})").at(0)),
            (ti::ErrorResponse{std::nullopt, "xAI transcription error", "xai"}));
  EXPECT_EQ(std::get<ti::ErrorResponse>(copy.parse_response(R"({"type":"error","message":""})").at(0)).error_message, "");
  EXPECT_TRUE(copy.parse_response(R"({"type":"transcript.created"})").empty());
  EXPECT_FALSE(capture_->contains("xai_json_parse_failed"));
  for (auto bad : {R"({"text":"a"})", R"({"type":"x","text":null})", R"({"type":"x","channel_index":1.5})",
                   R"({"type":"x","words":[{"text":"a","start":0}]})", R"({"type":"x"} y)"}) {
    EXPECT_TRUE(copy.parse_response(bad).empty()) << bad;
  }
  EXPECT_TRUE(capture_->contains("xai_json_parse_failed"));
}

}  // namespace
