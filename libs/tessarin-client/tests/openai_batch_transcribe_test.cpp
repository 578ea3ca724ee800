// OpenAI's streamed file transcription against a loopback fake: the form in its field order per
// model kind, the URL and header, the events of a reply sent in pieces, and refused replies.
#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "async/runtime.hpp"
#include "tessarin-client/adapter/openai/batch_transcribe.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace tessarin_client::openai {
namespace {

using namespace tessarin_interface;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

using tessarin_client::testing::form_fields;

Language language(std::string_view code) { return Language{*parse_language_code(code)}; }

class OpenAiBatchTranscribe : public ::testing::Test {
 protected:
  std::expected<std::vector<BatchStreamItem>, SttClientError> transcribe(std::string base, ListenParams params,
                                                                          std::string key = "sk-test") {
    return runtime_.block_on([&]() -> async::Task<std::expected<std::vector<BatchStreamItem>, SttClientError>> {
      auto stream = co_await openai_batch_transcribe(base, key, params, audio_);
      if (!stream) co_return std::unexpected(std::move(stream.error()));
      std::vector<BatchStreamItem> items;
      while (auto item = co_await (*stream)->next()) items.push_back(std::move(*item));
      co_return items;
    }());
  }
  test_support::TempDir dir_;
  std::filesystem::path audio_ = dir_.write_file("rec.wav", std::string(2000, 'a'));
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
};

TEST_F(OpenAiBatchTranscribe, StreamsTheEventsOfAReplySentInPieces) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    return FakeReply{.headers = {{"Content-Type", "text/event-stream"}},
                     .pieces = {{"data: {\"type\":\"transcript.text.delta\",\"del"},
                                {"ta\":\"Hel\"}\r\n\r\ndata: {\"type\":\"transcript.text.delta\",\"delta\":\"lo\"}\n\n"},
                                {"data: {\"type\":\"transcript.text.done\",\"text\":\"Hello\"}\n\ndata: [DONE]\n\n"}}};
  });
  ListenParams params;
  params.languages = {language("en"), language("de")};
  params.keywords = {"Brevanto"};
  auto items = transcribe(server.url("/v1"), params);
  ASSERT_TRUE(items) << items.error().to_string();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ(std::get<batch_stream_event::Progress>(*(*items)[1]).partial_text, "Hello");
  EXPECT_EQ(std::get<batch_stream_event::Result>(*(*items)[2]).response.results.channels[0].alternatives[0].transcript,
            "Hello");

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/audio/transcriptions");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
  EXPECT_TRUE(request.header("content-type")->starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(form_fields(request), (std::vector<std::string>{"file", "model=gpt-transcribe", "keywords[]=Brevanto",
                                                            "languages[]=en", "languages[]=de", "stream=true"}));
}

TEST_F(OpenAiBatchTranscribe, FormByModelKind) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{}; });
  const struct {
    std::optional<std::string> model;
    std::vector<std::string> fields;
  } cases[] = {
      {"Whisper-1", {"file", "model=gpt-transcribe", "keywords[]=k", "languages[]=de", "languages[]=en", "stream=true"}},
      {"whisper-1", {"file", "model=whisper-1", "language=de"}},
      {"gpt-4o-transcribe", {"file", "model=gpt-4o-transcribe", "language=de", "stream=true"}},
      {"gpt-4o-transcribe-diarize",
       {"file", "model=gpt-4o-transcribe-diarize", "chunking_strategy=auto", "language=de", "stream=true"}},
  };
  for (const auto& c : cases) {
    ListenParams params;
    params.model = c.model;
    params.languages = {language("de"), language("en")};
    params.keywords = {"k"};
    auto items = transcribe(server.url("/v1/audio/transcriptions/"), params);
    ASSERT_TRUE(items) << items.error().to_string();
    EXPECT_TRUE(items->empty());  // an empty 200 body ends without items
    EXPECT_EQ(form_fields(server.requests().back()), c.fields) << c.model.value_or("");
    EXPECT_EQ(server.requests().back().target, "/v1/audio/transcriptions/");
  }
}

TEST_F(OpenAiBatchTranscribe, RefusedAndFailedRequests) {
  LoopbackHttpServer server({}, [](const RecordedRequest& request) {
    if (request.target.starts_with("/auth")) return FakeReply{.status = 401, .body = R"({"error":"bad key"})"};
    if (request.target.starts_with("/big")) return FakeReply{.status = 500, .body = std::string(70000, 'e')};
    return FakeReply{.status = 429, .headers = {{"Retry-After", "3"}}, .body = "slow down"};
  });
  auto unauthorized = transcribe(server.url("/auth"), {}, "");
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().debug_string(), R"(UnexpectedStatus { status: 401, body: "{\"error\":\"bad key\"}" })");
  // Sent as "Bearer " (the fake's parser drops the trailing blank).
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer");

  auto big = transcribe(server.url("/big"), {});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().body, std::string(65536, 'e') + "\n[response body truncated]");

  auto limited = transcribe(server.url("/rate"), {});
  EXPECT_EQ(limited.error().to_string(), "unexpected response status 429 Too Many Requests: slow down");

  auto missing = runtime_.block_on(openai_batch_transcribe(server.url("/v1"), "k", {}, dir_.path() / "none.wav"));
  EXPECT_EQ(missing.error().kind, SttClientError::Kind::AudioProcessing);
  auto bad_base = runtime_.block_on(openai_batch_transcribe("not a url", "k", {}, audio_));
  EXPECT_TRUE(bad_base.error().to_string().starts_with("audio processing error: invalid api_base: "));
  const auto sent = server.requests().size();
  auto unreachable = runtime_.block_on(openai_batch_transcribe("http://127.0.0.1:1/v1", "k", {}, audio_));
  EXPECT_EQ(unreachable.error().kind, SttClientError::Kind::Http);
  EXPECT_EQ(server.requests().size(), sent);
  EXPECT_EQ(openai_batch_url("").value(), "https://api.openai.com/v1/audio/transcriptions");
}

TEST_F(OpenAiBatchTranscribe, TranscribeFileSendsTheVerboseFormAndConvertsTheAnswer) {
  LoopbackHttpServer server({}, [](const RecordedRequest& request) {
    if (request.target.starts_with("/bad")) return FakeReply{.body = R"({"text":"hi"} trailing)"};
    if (request.target.starts_with("/big")) return FakeReply{.status = 500, .body = std::string(100000, 'e')};
    return FakeReply{.body = R"({"language":"en","duration":1,"text":"hi","words":[{"word":"hi","start":0,"end":1}]})"};
  });
  const struct {
    std::optional<std::string> model;
    std::vector<std::string> fields;
  } cases[] = {
      {std::nullopt, {"file", "model=gpt-transcribe", "keywords[]=k", "languages[]=de", "languages[]=en",
                      "response_format=json"}},
      {"whisper-1", {"file", "model=whisper-1", "language=de", "response_format=verbose_json",
                     "timestamp_granularities[]=word"}},
      {"gpt-4o-mini-transcribe", {"file", "model=gpt-4o-mini-transcribe", "language=de", "response_format=json"}},
      {"gpt-4o-transcribe-diarize", {"file", "model=gpt-4o-transcribe-diarize", "chunking_strategy=auto",
                                     "language=de", "response_format=diarized_json"}},
  };
  for (const auto& c : cases) {
    ListenParams params;
    params.model = c.model;
    params.languages = {language("de"), language("en")};
    params.keywords = {"k"};
    auto result = runtime_.block_on(openai_transcribe_file(server.url("/v1"), "sk-test", params, audio_));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->results.channels.at(0).alternatives.at(0).words.at(0).word, "hi");
    EXPECT_EQ(form_fields(server.requests().back()), c.fields) << c.model.value_or("");
    EXPECT_EQ(server.requests().back().target, "/v1/audio/transcriptions");
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-test");
  }
  auto malformed = runtime_.block_on(openai_transcribe_file(server.url("/bad"), "k", {}, audio_));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, SttClientError::Kind::Http);
  auto big = runtime_.block_on(openai_transcribe_file(server.url("/big"), "k", {}, audio_));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().status, 500);
  EXPECT_EQ(big.error().body, std::string(65536, 'e') + "\n[response body truncated]");
  auto bad_base = runtime_.block_on(openai_transcribe_file("word", "k", {}, audio_));
  EXPECT_TRUE(bad_base.error().to_string().starts_with("audio processing error: invalid api_base: "));
}

}  // namespace
}  // namespace tessarin_client::openai
