#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "async/runtime.hpp"
#include "tessarin-client/adapter/aquavoice/batch.hpp"
#include "tessarin-client/batch_http.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace tc = tessarin_client;
namespace aq = tessarin_client::aquavoice;
using tc::testing::form_fields;
using tc::testing::listen_params;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

TEST(AquaVoicePieces, UrlModelAndAnswer) {
  EXPECT_EQ(aq::aquavoice_batch_url("").value(), "https://api.aquavoice.com/v1/audio/transcriptions");
  EXPECT_EQ(aq::aquavoice_batch_url("https://a.example.com/v1/").value(), "https://a.example.com/v1/audio/transcriptions");
  EXPECT_EQ(aq::aquavoice_batch_url("https://a.example.com/v1/audio/transcriptions").value(),
            "https://a.example.com/v1/audio/transcriptions");
  EXPECT_EQ(aq::aquavoice_batch_url("https://api.corvane.ai/stt?provider=aquavoice").value(),
            "https://api.corvane.ai/stt/audio/transcriptions?provider=aquavoice");
  EXPECT_TRUE(aq::aquavoice_batch_url("word").error().to_string().starts_with("audio processing error: invalid api_base: "));
  EXPECT_EQ(aq::aquavoice_batch_url("https://a.example.com/v1/%zz").error().to_string(),
            "audio processing error: invalid api_base: invalid percent-encoding");
  for (std::optional<std::string> m : {std::optional<std::string>(), std::optional<std::string>(""),
                                       std::optional<std::string>("auto"), std::optional<std::string>("cloud"),
                                       std::optional<std::string>("avalon-v1-en")}) {
    EXPECT_EQ(aq::aquavoice_model_or_default(m), "avalon-v1.5");
  }
  EXPECT_EQ(aq::aquavoice_model_or_default("avalon-v2"), "avalon-v2");
  auto answer = tc::read_provider_json<aq::AquaVoiceResponse>(R"({"text":"  hello  ","other":1})");
  ASSERT_TRUE(answer);
  auto r = aq::aquavoice_to_batch_response(std::move(answer->text));
  EXPECT_EQ(r.results.channels.at(0).alternatives.at(0).transcript, "  hello  ");
  EXPECT_EQ(r.metadata, nlohmann::json::object());
  EXPECT_EQ(tc::read_provider_json<aq::AquaVoiceResponse>(R"(["hi"])")->text, "hi");
  for (std::string bad : {R"({"transcript":"x"})", R"({"text":null})", R"({"text":"a"} {})", R"({"text":"a","text":"b"})"}) {
    EXPECT_FALSE(tc::read_provider_json<aq::AquaVoiceResponse>(bad)) << bad;
  }
}

TEST(AquaVoiceFile, FormHeaderAndFailures) {
  test_support::TempDir dir;
  const auto audio = dir.write_file("rec.WAV", "abc");
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  LoopbackHttpServer server({}, [](const RecordedRequest& request) {
    if (request.body.find("fail-model") != std::string::npos) return FakeReply{.status = 500, .body = std::string(100000, 'e')};
    return FakeReply{.body = R"({"text":"ok"})"};
  });
  auto german = listen_params(std::nullopt, {"de"}, {"alpha", "beta gamma"});
  auto ok = runtime.block_on(aq::aquavoice_transcribe_file(server.url("/v1"), "", german, audio));
  ASSERT_TRUE(ok) << ok.error().to_string();
  auto request = server.requests().back();
  EXPECT_EQ(form_fields(request), (std::vector<std::string>{"file", "model=avalon-v1.5", "language=de", "prompt=alpha, beta gamma"}));
  EXPECT_EQ(request.target, "/v1/audio/transcriptions");
  EXPECT_EQ(request.header("authorization"), "Bearer");  // "Bearer " (the fake drops the trailing blank)
  EXPECT_NE(request.body.find("Content-Type: application/octet-stream"), std::string::npos);
  ASSERT_TRUE(runtime.block_on(aq::aquavoice_transcribe_file(server.url("/v1"), "k", listen_params(std::nullopt, {"de", "en"}), audio)));
  EXPECT_EQ(form_fields(server.requests().back()), (std::vector<std::string>{"file", "model=avalon-v1.5"}));
  auto refused = runtime.block_on(aq::aquavoice_transcribe_file(server.url("/v1"), "k", listen_params("fail-model"), audio));
  EXPECT_EQ(refused.error().body, std::string(65536, 'e') + "\n[response body truncated]");
  EXPECT_TRUE(refused.error().to_string().starts_with("unexpected response status 500 Internal Server Error: "));
  auto missing = runtime.block_on(aq::aquavoice_transcribe_file("word", "k", {}, dir.path() / "none.wav"));
  EXPECT_EQ(missing.error().to_string(), "audio processing error: No such file or directory");
}

}  // namespace
