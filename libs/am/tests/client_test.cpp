#include <am/client.hpp>

#include <async/runtime.hpp>
#include <async/task.hpp>
#include <json/json.hpp>
#include <test-support/loopback_http.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace {

using namespace am;
using test_support::FakeReply;

TEST(AmReplies, InitResponseTable) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"status":"initializing","message":"m","model":"x","verbose":false})", "Initializing { message: \"m\", model: \"x\", verbose: false }"},
      {R"({"message":"m","model":"x","verbose":true,"status":"initializing"})", "Initializing { message: \"m\", model: \"x\", verbose: true }"},
      {R"({"status":"already_initialized","message":"m","model":"skipped"})", "AlreadyInitialized { message: \"m\" }"},
      {R"(["error","broke"])", "Error { message: \"broke\" }"},
      {R"({"status":"timeout","message":"t"})" "\n", "Timeout { message: \"t\" }"},
  };
  for (const auto& [body, debug] : cases) {
    auto read = read_init_response(body);
    ASSERT_TRUE(read) << body << ": " << read.error().to_string();
    EXPECT_EQ(debug_string(*read), debug) << body;
  }
  const std::pair<const char*, const char*> refused[] = {
      {R"({"status":"error"})", "missing field `message`"},
      {R"({"message":"m"})", "missing field `status`"},
      {R"({"status":"Error","message":"m"})", "unknown variant `Error`, expected one of `initializing`, `error`, `timeout`, `already_initialized`, `not_initialized`"},
      {R"({"status":"initializing","message":"m","model":"x"})", "missing field `verbose`"},
      {R"({"status":"initializing","message":"m","model":"x","verbose":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"[]", "missing field `status`"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& [body, text] : refused) {
    auto read = read_init_response(body);
    ASSERT_FALSE(read) << body;
    EXPECT_NE(read.error().message.find(text), std::string::npos) << body << " gave " << read.error().message;
  }
}

TEST(AmReplies, ServerStatusTable) {
  const std::string base = R"("model":"m","version":"1","modelState":"downloaded","verbose":false)";
  auto ok = read_server_status(R"({"status":"ready",)" + base + "}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, ServerState::Ready);
  EXPECT_EQ(ok->model_state, ModelState::Downloaded);
  EXPECT_FALSE(ok->download_progress);
  EXPECT_FALSE(ok->message);
  auto nulls = read_server_status(R"({"status":{"ready":null},"downloadProgress":null,"message":null,)" + base + "}");
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  EXPECT_EQ(*nulls, *ok);
  auto progress = read_server_status(
      R"({"status":"initializing","downloadProgress":{"progressPercentage":50,"isDownloading":true},"extra":[{"a":[1]}],)" + base + "}");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->download_progress, (DownloadProgress{50.0, true}));
  auto array = read_server_status(R"(["unloaded","m","1","loading",true,null,"hi"])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(array->message, "hi");

  const std::pair<std::string, const char*> refused[] = {
      {R"({"status":"ready","version":"1","modelState":"loaded"})", "missing field `model`"},
      {R"({"status":"ready","model":"m","model":"n","version":"1","modelState":"loaded","verbose":false})", "duplicate field `model`"},
      {R"({"status":"ready","model":"m","version":"1","modelState":null,"verbose":false})", ""},
      {R"({"status":"ready","downloadProgress":{},)" + base + "}", "missing field `progressPercentage`"},
      {R"({"status":"ready","downloadProgress":{"progressPercentage":"50","isDownloading":true},)" + base + "}", "invalid type: string"},
      {R"({"status":"ready",)" + base + "} x", "trailing characters"},
      {R"(["ready","m","1","loaded",false,null])", "invalid length 6, expected struct ServerStatus with 7 elements"},
      {std::string(200, '[') + std::string(200, ']'), ""},
  };
  for (const auto& [body, text] : refused) {
    auto read = read_server_status(body);
    ASSERT_FALSE(read) << body;
    EXPECT_NE(read.error().message.find(text), std::string::npos) << body << " gave " << read.error().message;
  }
  auto error_status = read_error_response(R"({"status":"initializing","message":"m"})");
  ASSERT_FALSE(error_status);
  EXPECT_NE(error_status.error().message.find("unknown variant `initializing`"), std::string::npos);
}

TEST(AmErrors, Texts) {
  EXPECT_EQ(Error::server("timeout", "busy").to_string(), "Server returned error: timeout - busy");
  EXPECT_EQ(Error::server("timeout", "busy").debug_string(), R"(ServerError { status: "timeout", message: "busy" })");
  EXPECT_EQ(Error::of(Error::Kind::InvalidApiKey).to_string(), "Invalid API key format: must start with 'ax_'");
  EXPECT_EQ(Error::of(Error::Kind::UnexpectedResponse).to_string(), "Unexpected response from server");
  EXPECT_EQ(Error::of(Error::Kind::TarFileNotFound).to_string(), "Tar file not found");
  EXPECT_EQ(Error::of(Error::Kind::NoHomeDir).to_string(), "Could not find home directory");
  EXPECT_EQ(Error::request("boom").debug_string(), R"(Request("boom"))");
}

TEST(AmInitRequest, MembersInOrderWithoutNulls) {
  EXPECT_EQ(json::to_text(init_request("ax_k", AmModel::ParakeetV2, "/m")),
            R"({"apiKey":"ax_k","model":"nvidia_parakeet-v2_476MB","modelRepo":"argmaxinc/parakeetkit-pro",)"
            R"("modelFolder":"/m/nvidia_parakeet-v2_476MB","customVocabulary":[],)"
            R"("customVocabularyModelFolder":"/m/parakeet-tdt_ctc-110m"})");
  EXPECT_EQ(json::to_text(init_request("ax_k", AmModel::WhisperLargeV3, "/m")),
            R"({"apiKey":"ax_k","model":"openai_whisper-large-v3-v20240930_626MB","modelRepo":"argmaxinc/whisperkit-pro",)"
            R"("modelFolder":"/m/openai_whisper-large-v3-v20240930_626MB"})");
}

// A scripted server: each request gets the next reply (the last one repeats).
struct Scripted {
  std::mutex mutex;
  std::vector<FakeReply> replies;
  std::size_t next = 0;
  FakeReply take() {
    std::lock_guard lock(mutex);
    auto reply = replies[std::min(next, replies.size() - 1)];
    ++next;
    return reply;
  }
};

TEST(AmClient, StatusAndInitOverLoopback) {
  async::Runtime runtime;
  auto script = std::make_shared<Scripted>();
  test_support::LoopbackHttpServer server({}, [script](const auto&) { return script->take(); });
  AmClient client(server.url("/v1"));
  auto status = [&](FakeReply reply) {
    script->replies = {std::move(reply)};
    script->next = 0;
    return runtime.block_on(client.status());
  };
  const std::string good = R"({"status":"initializing","model":"m","version":"1","modelState":"downloading","verbose":false})";
  auto ok = status({.body = good});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, ServerState::Initializing);
  EXPECT_EQ(status({.body = good + " x"}).error().kind(), Error::Kind::Request);
  EXPECT_EQ(status({.status = 500, .body = R"({"status":"timeout","message":"busy"})"}).error().to_string(),
            "Server returned error: timeout - busy");
  EXPECT_EQ(status({.status = 404, .body = "<html></html>"}).error().kind(), Error::Kind::UnexpectedResponse);
  EXPECT_EQ(server.requests().back().target, "/v1/status");

  auto init = [&](FakeReply reply, std::string key = "ax_key") {
    script->replies = {std::move(reply)};
    script->next = 0;
    return runtime.block_on(client.init(init_request(key, AmModel::ParakeetV3, "/m")));
  };
  EXPECT_TRUE(init({.status = 409, .body = R"({"status":"already_initialized","message":"m"})"}));
  EXPECT_TRUE(init({.status = 200, .body = R"({"status":"initializing","message":"m","model":"x","verbose":false})"}));
  EXPECT_EQ(init({.status = 200, .body = R"({"status":"error","message":"no"})"}).error().to_string(),
            "Server returned error: error - no");
  EXPECT_EQ(init({.status = 400, .body = R"({"status":"not_initialized","message":"no"})"}).error().to_string(),
            "Server returned error: not_initialized - no");
  EXPECT_EQ(init({.status = 500, .body = "{}"}).error().kind(), Error::Kind::UnexpectedResponse);
  EXPECT_EQ(init({.status = 200, .body = "nope"}).error().kind(), Error::Kind::Request);
  const auto sent = server.requests().size();
  EXPECT_EQ(init({}, "sk-key").error().kind(), Error::Kind::InvalidApiKey);
  EXPECT_EQ(init({}, "ax").error().kind(), Error::Kind::InvalidApiKey);
  EXPECT_EQ(server.requests().size(), sent) << "a malformed key is never sent";
  EXPECT_EQ(server.requests().back().target, "/v1/init");
  EXPECT_EQ(server.requests().back().header("content-type"), "application/json");
}

}  // namespace
