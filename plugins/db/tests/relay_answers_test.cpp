// What a page is given of its relay's answers: the routes Settings > Sync asks, and each answer rebuilt
// from the members its screens read, whatever form the relay's token takes in the others.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "relay_answers.hpp"

namespace db_plugin {
namespace {

using nlohmann::json;

TEST(RelayAnswers, APageAsksOnlyTheRoutesOfTheSyncScreens) {
  const std::pair<const char*, const char*> asked[] = {
      {"GET", "/sync/config"},
      {"GET", "/sync/e2ee/device-enrollments?status=pending"},
      {"POST", "/sync/e2ee/device-enrollments"},
      {"GET", "/sync/e2ee/device-enrollments/6f1c1c1e-2a4b-4c1d-9e0f-0a1b2c3d4e5f"},
      {"POST", "/sync/e2ee/device-enrollments/6f1c1c1e-2a4b-4c1d-9e0f-0a1b2c3d4e5f/consume"},
  };
  for (const auto& [method, path] : asked) EXPECT_TRUE(page_relay_route(method, path)) << method << " " << path;
  const std::pair<const char*, const char*> refused[] = {
      {"POST", "/sync/config"},
      {"GET", "/sync/config?x=1"},
      {"GET", "/witness/acct"},
      {"POST", "/witness/acct"},
      {"GET", "/db/acct/changes?siteId=00&after=0"},
      {"POST", "/sync/e2ee/device-enrollments/6f1c1c1e-2a4b-4c1d-9e0f-0a1b2c3d4e5f/seal"},
      {"GET", "/sync/e2ee/device-enrollments"},
      {"GET", "/sync/e2ee/device-enrollments/"},
      {"GET", "/sync/e2ee/device-enrollments/a/b"},
      {"POST", "/sync/e2ee/device-enrollments//consume"},
      {"GET", "/sync/e2ee/device-enrollmentsx"},
      {"GET", "/sync/e2ee/workspaces/w/recipients"},
      // Checked as sent: the relay would take "#..." for a fragment, "?..." for a query, "%2F" for "/".
      {"POST", "/sync/e2ee/device-enrollments/6f1c1c1e-2a4b-4c1d-9e0f-0a1b2c3d4e5f#/consume"},
      {"POST", "/sync/e2ee/device-enrollments/6f1c1c1e-2a4b-4c1d-9e0f-0a1b2c3d4e5f?/consume"},
      {"POST", "/sync/e2ee/device-enrollments/6f1c1c1e-2a4b-4c1d-9e0f-0a1b2c3d4e5f%2Fseal/consume"},
      {"GET", "/sync/e2ee/device-enrollments/6f1c1c1e-2a4b-4c1d-9e0f-0a1b2c3d4e5f#"},
      {"GET", "/sync/e2ee/device-enrollments/%36f1c1c1e-2a4b-4c1d-9e0f-0a1b2c3d4e5f"},
      {"GET", "/sync/e2ee/device-enrollments/not-a-request"},
  };
  for (const auto& [method, path] : refused) {
    const auto route = page_relay_route(method, path);
    ASSERT_FALSE(route) << method << " " << path;
    EXPECT_EQ(route.error(),
              "Brevanto asks the relay only for its set-up record and for the enrollment requests of your computers.");
  }
}

// The set-up record of a relay that writes its token, in several forms, into the members that carry it
// and into members no screen reads: the page gets the members it reads, the token's empty.
TEST(RelayAnswers, TheTokensMembersAreAnsweredEmptyAndUnreadMembersLeftOut) {
  const std::string token = "Rel4y-account-token_0123456789abcdefghijklmno";
  const json record = {
      {"mode", "token"},
      {"databaseId", "http://127.0.0.1:8787/db/acct"},
      {"token", "ESCAPED"},
      {"workspaceId", "acct"},
      {"workspaceProjection", nullptr},
      {"workspaceKeyGrants", json::array({{{"workspaceId", "w"}, {"keyId", "k"}, {"ephemeralPublicKey", "e"},
                                            {"nonce", "n"}, {"ciphertext", "c"}, {"isActive", true},
                                            {"sealedWith", "UmVsNHktYWNjb3VudC10b2tlbl8wMTIzNDU2Nzg5YWJjZGVm"}}})},
      {"e2eeWitness", {{"endpoint", "http://127.0.0.1:8787/witness/acct"}, {"accessToken", {"Rel4y-account-", "token_0123"}}}},
      {"tokenUpper", "REL4Y-ACCOUNT-TOKEN_0123456789ABCDEFGHIJKLMNO"},
      {"tokenHalves", {{"first", token.substr(0, 20)}, {"second", token.substr(20)}}},
  };
  // The token JSON-escaped: the text holds "\u0052el4y-...", which reads as the token.
  std::string body = record.dump();
  body.replace(body.find("ESCAPED"), 7, "\\u0052" + token.substr(1));
  ASSERT_EQ(json::parse(body)["token"], token);
  const auto answer = page_relay_answer(PageRelayRoute::setup_record, 200, body);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer),
            json({{"mode", "token"},
                  {"databaseId", "http://127.0.0.1:8787/db/acct"},
                  {"token", ""},
                  {"workspaceId", "acct"},
                  {"workspaceProjection", nullptr},
                  {"workspaceKeyGrants", json::array({{{"workspaceId", "w"}, {"keyId", "k"}, {"ephemeralPublicKey", "e"},
                                                        {"nonce", "n"}, {"ciphertext", "c"}, {"isActive", true}}})},
                  {"e2eeWitness", {{"endpoint", "http://127.0.0.1:8787/witness/acct"}, {"accessToken", nullptr}}}}));
  // The replica mode's record: no token mode, the witness's token a text.
  const auto replica = page_relay_answer(
      PageRelayRoute::setup_record, 200,
      R"({"mode":"replica","databaseId":null,"token":null,"workspaceId":"acct","e2eeWitness":{"endpoint":"e","accessToken":")" +
          token + R"("}})");
  EXPECT_EQ(json::parse(replica.value()),
            json::parse(R"({"mode":"replica","databaseId":null,"token":null,"workspaceId":"acct","e2eeWitness":{"endpoint":"e","accessToken":""}})"));
}

TEST(RelayAnswers, EnrollmentAnswersKeepWhatTheirReadersTake) {
  const struct {
    PageRelayRoute route;
    std::uint32_t status;
    const char* body;
    const char* answer;  // null: refused
  } cases[] = {
      {PageRelayRoute::pending_enrollments, 200,
       R"([{"requestId":"r","publicKey":"p","createdAt":"c","expiresAt":"x","accountToken":"t"}])",
       R"([{"createdAt":"c","expiresAt":"x","publicKey":"p","requestId":"r"}])"},
      {PageRelayRoute::enrollment, 200,
       R"({"requestId":"r","expiresAt":"x","status":"sealed","package":{"ephemeralPublicKey":"e","nonce":"n","ciphertext":"c","k":1},"t":2})",
       R"({"expiresAt":"x","package":{"ciphertext":"c","ephemeralPublicKey":"e","nonce":"n"},"requestId":"r","status":"sealed"})"},
      // Another kind than the reader takes keeps its kind without its content: the reader refuses it.
      {PageRelayRoute::enrollment, 200, R"({"requestId":{"t":"x"},"status":["t"],"package":"p"})",
       R"({"package":"p","requestId":{},"status":[]})"},
      {PageRelayRoute::pending_enrollments, 200, R"({"t":"x"})", R"({})"},
      {PageRelayRoute::enrollment, 200, "  ", ""},
      // A failure's body is not the page's: it reads the status only.
      {PageRelayRoute::enrollment, 404, R"({"error":"token t"})", ""},
      {PageRelayRoute::setup_record, 401, "no such token", ""},
      {PageRelayRoute::setup_record, 200, "token t", nullptr},
      {PageRelayRoute::setup_record, 200, R"({"mode":"a"} x)", nullptr},
  };
  for (const auto& c : cases) {
    const auto answer = page_relay_answer(c.route, c.status, c.body);
    if (c.answer == nullptr) {
      EXPECT_EQ(answer.error(), "The relay's answer could not be read: it is not JSON.") << c.body;
    } else {
      ASSERT_TRUE(answer) << c.body;
      EXPECT_EQ(*answer, c.answer) << c.body;
    }
  }
}

}  // namespace
}  // namespace db_plugin
