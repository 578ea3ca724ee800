#include "tessarin-client/adapter/argmax/live.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "log_capture.hpp"
#include "ws-client/connection_request.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
using tc::argmax::argmax_parse_response;

class ArgmaxParse : public CaptureLog {};

constexpr std::string_view kResults =
    R"({"type":"Results","start":1.0,"duration":0.5,"is_final":true,"speech_final":true,"from_finalize":false,)"
    R"("channel":{"alternatives":[{"transcript":"hi","words":[],"confidence":0.9,"languages":[]}]},)"
    R"("metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u"},)"
    R"("channel_index":[0,1]})";

TEST_F(ArgmaxParse, ResultsAndServerErrorsBecomeResponses) {
  auto results = argmax_parse_response(std::string(kResults) + "\n");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(std::get<ti::TranscriptResponse>(results[0]).channel.alternatives.at(0).transcript, "hi");

  // A valid Error response is taken as it stands, not as the server's error object.
  auto own = argmax_parse_response(R"({"type":"Error","error_message":"m","provider":"p"})");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(std::get<ti::ErrorResponse>(own[0]).provider, "p");
  EXPECT_EQ(count("provider_request_failed"), 0u);

  for (std::string_view frame : {R"({"type":"overloaded","message":"busy","extra":[1,{}]})",
                                 R"(["overloaded","busy"])"}) {
    auto error = argmax_parse_response(frame);
    ASSERT_EQ(error.size(), 1u) << frame;
    const auto& e = std::get<ti::ErrorResponse>(error[0]);
    EXPECT_EQ(e.error_message, "overloaded: busy");
    EXPECT_EQ(e.provider, "argmax");
    EXPECT_FALSE(e.error_code.has_value());
  }
  EXPECT_EQ(count("provider_request_failed"), 2u);
  EXPECT_EQ(count("argmax_unknown_message"), 0u);
}

TEST_F(ArgmaxParse, AnythingElseIsDroppedWithItsSizeOnly) {
  const std::string frames[] = {
      R"({"type":"Results"})",
      "",
      std::string(kResults) + " trailing",
      std::string(kResults) + std::string(kResults),
      R"({"type":"a","type":"b","message":"m"})",
      R"({"type":"a","message":7})",
      R"(["a"])",
  };
  for (const auto& frame : frames) {
    EXPECT_TRUE(argmax_parse_response(frame).empty()) << frame;
  }
  const auto events = capture_->events();
  ASSERT_EQ(count("argmax_unknown_message"), std::size(frames));
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    const auto& e = events[i];
    EXPECT_EQ(e.level, base::log::Level::warn);
    bool sized = false;
    for (const auto& f : e.fields) {
      if (f.name == "corvane.payload.size_bytes") sized = base::log::format_value(f.value) == std::to_string(frames[i].size());
    }
    EXPECT_TRUE(sized) << i;
  }
}

TEST(ArgmaxLiveUrl, ALocalBaseKeepsItsQueryAndABadBaseNeverFallsBackToTheCloud) {
  ti::ListenParams params;
  params.sample_rate = 16000;
  params.model = "am-parakeet-v3";
  params.languages = {*ti::parse_language("ja"), *ti::parse_language("fr")};
  params.keywords = {"Brevanto"};
  tc::argmax::ArgmaxLiveAdapter adapter;
  auto url = adapter.build_ws_url("http://localhost:50060/v1?token=t", params, 2);
  EXPECT_EQ(url.buffer(),
            "ws://localhost:50060/v1/listen?token=t&model=am-parakeet-v3&channels=2&sample_rate=16000"
            "&encoding=linear16&diarize=true&punctuate=true&smart_format=true&numerals=true&filler_words=false"
            "&mip_opt_out=true&interim_results=true&multichannel=true&vad_events=false"
            "&language=fr&detect_language=false&keyterm=Brevanto");
  for (std::string_view bad : {"http://[bad", "", "not a url"}) {
    auto empty = adapter.build_ws_url(bad, params, 1);
    EXPECT_TRUE(empty.buffer().empty()) << bad;
    EXPECT_FALSE(ws_client::parse_request_uri(empty.buffer())) << bad;
  }
}

}  // namespace
