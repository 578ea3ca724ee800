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

TEST(ResultJudgement, FailureTextAndInSyncOverTheResultShapes) {
  struct Case {
    std::string reply;
    std::optional<std::string> failure;
    bool in_sync;
  };
  const std::string receive_ok = R"("receive":{"rows":0,"tables":[],"complete":true})";
  const std::vector<Case> cases = {
      {"{}", std::nullopt, false},
      {"{" + receive_ok + "}", std::nullopt, true},
      {R"({"receive":{"rows":0,"tables":[]}})", std::nullopt, false},
      {R"({"send":{"status":"SYNCED","localVersion":1,"serverVersion":1},)" + receive_ok + "}", std::nullopt, true},
      {R"({"send":{"status":"Syncing","localVersion":1,"serverVersion":1},)" + receive_ok + "}", std::nullopt, false},
      {R"({"send":{"status":"synced","localVersion":1,"serverVersion":1,"lastFailure":{}},)" + receive_ok + "}",
       "send failure: {}", false},
      {R"({"send":{"status":"synced","localVersion":1,"serverVersion":1,"lastFailure":null},)" + receive_ok + "}",
       std::nullopt, true},
      {R"({"receive":{"rows":0,"tables":[],"complete":true,"error":""}})", "receive error: ", false},
      {R"({"send":{"status":"out-of-sync","localVersion":1,"serverVersion":0},"receive":{"rows":0,"tables":[],"error":"timeout"}})",
       "send status: out-of-sync; receive error: timeout", false},
      {R"({"send":{"status":"","localVersion":1,"serverVersion":0}})", "send status: ", false},
      {R"({"receive":{"rows":0,"tables":[],"complete":true,"error":"x","lastFailure":[1,"a"]}})",
       "receive error: x; receive failure: [1,\"a\"]", false},
  };
  for (const auto& c : cases) {
    const auto result = read(c.reply);
    EXPECT_EQ(rezavoviv_send_error_text(result), c.failure) << c.reply;
    EXPECT_EQ(rezavoviv_result_in_sync(result), c.in_sync) << c.reply;
  }
}

}  // namespace
}  // namespace rezavoviv
