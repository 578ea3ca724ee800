#include "rezavoviv/result_judgement.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rezavoviv {
namespace {

NetworkResult read(std::string_view text) {
  auto result = parse_network_result(text);
  EXPECT_TRUE(result.has_value()) << text;
  return result.value_or(NetworkResult{});
}

TEST(ResultJudgement, FailureTextOverTheResultShapes) {
  struct Case {
    std::string reply;
    std::optional<std::string> failure;
  };
  const std::string receive_ok = R"("receive":{"rows":0,"tables":[],"complete":true})";
  const std::vector<Case> cases = {
      {"{}", std::nullopt},
      {"{" + receive_ok + "}", std::nullopt},
      {R"({"receive":{"rows":0,"tables":[]}})", std::nullopt},
      {R"({"send":{"status":"SYNCED","localVersion":1,"serverVersion":1},)" + receive_ok + "}", std::nullopt},
      {R"({"send":{"status":"Syncing","localVersion":1,"serverVersion":1},)" + receive_ok + "}", std::nullopt},
      {R"({"send":{"status":"synced","localVersion":1,"serverVersion":1,"lastFailure":{}},)" + receive_ok + "}",
       "send failure: {}"},
      {R"({"send":{"status":"synced","localVersion":1,"serverVersion":1,"lastFailure":null},)" + receive_ok + "}",
       std::nullopt},
      {R"({"receive":{"rows":0,"tables":[],"complete":true,"error":""}})", "receive error: "},
      {R"({"send":{"status":"out-of-sync","localVersion":1,"serverVersion":0},"receive":{"rows":0,"tables":[],"error":"timeout"}})",
       "send status: out-of-sync; receive error: timeout"},
      {R"({"send":{"status":"","localVersion":1,"serverVersion":0}})", "send status: "},
      {R"({"receive":{"rows":0,"tables":[],"complete":true,"error":"x","lastFailure":[1,"a"]}})",
       "receive error: x; receive failure: [1,\"a\"]"},
  };
  for (const auto& c : cases) {
    const auto result = read(c.reply);
    EXPECT_EQ(rezavoviv_send_error_text(result), c.failure) << c.reply;
  }
}

}  // namespace
}  // namespace rezavoviv
