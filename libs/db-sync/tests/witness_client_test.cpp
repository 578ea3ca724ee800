#include <gtest/gtest.h>

#include "db-sync/witness/client.hpp"
#include "db-sync/witness/request.hpp"

namespace db_sync {
namespace {

constexpr std::string_view kWorkspace = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

std::string validated(std::string endpoint, std::string token = "token", std::string_view workspace = kWorkspace) {
  auto client = witness_endpoint_validate({std::move(endpoint), std::move(token)}, workspace);
  return client ? "ok " + std::string(client->base_url.buffer()) : client.error().message;
}

TEST(WitnessEndpoint, AcceptsHttpsAndLoopbackHttpOnly) {
  const std::string ws(kWorkspace);
  const std::string invalid = "E2EE witness configuration is invalid";
  struct Case {
    std::string endpoint;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://witness.example/v1/witness/" + ws, "ok https://witness.example/v1/witness/" + ws},
      {"HTTPS://Witness.Example/witness/" + ws, "ok https://witness.example/witness/" + ws},
      {"https://witness.example:8443/" + ws, "ok https://witness.example:8443/" + ws},
      {"http://127.0.0.1:8787/witness/" + ws, "ok http://127.0.0.1:8787/witness/" + ws},
      {"http://[::1]:8787/witness/" + ws, "ok http://[::1]:8787/witness/" + ws},
      // The token would travel in clear over a network.
      {"http://witness.example/witness/" + ws, invalid},
      {"http://localhost:8787/witness/" + ws, invalid},
      {"http://10.0.0.2/witness/" + ws, invalid},
      {"http://127.0.0.2/witness/" + ws, invalid},
      {"https://witness.example/witness/" + ws + "/", invalid},
      {"https://witness.example/witness/" + ws + "?", invalid},
      {"https://witness.example/witness/" + ws + "?a=1", invalid},
      {"https://witness.example/witness/" + ws + "#", invalid},
      {"https://witness.example/witness/" + ws + "x", invalid},
      {"https://witness.example/witness/" + std::string("3F2504E0-4F89-11D3-9A0C-0305E82C3301"), invalid},
      {"https://witness.example/", invalid},
      {"ftp://witness.example/" + ws, invalid},
      {"mailto:" + ws, invalid},
      {"witness.example/" + ws, "E2EE witness endpoint is invalid"},
      {"not a url", "E2EE witness endpoint is invalid"},
      {"", "E2EE witness endpoint is invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(validated(c.endpoint), c.expected) << c.endpoint;
  EXPECT_EQ(validated("https://witness.example/" + ws, ""), invalid);
  // The id is compared with the URL's encoded form: one with a space never matches.
  EXPECT_EQ(validated("https://witness.example/a%20b", "token", "a b"), invalid);
  EXPECT_EQ(validated("https://witness.example/a%20b", "token", "a%20b"), "ok https://witness.example/a%20b");
}

TEST(WitnessEndpoint, DerivesOtherWorkspacesFromTheLastSegment) {
  auto client = witness_endpoint_validate({"https://witness.example/v1/witness/a", "token"}, "a");
  ASSERT_TRUE(client.has_value());
  auto other = witness_url_for_workspace(*client, "b c");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->base_url.buffer(), "https://witness.example/v1/witness/b%20c");
  EXPECT_EQ(other->workspace_id, "b c");
  EXPECT_EQ(other->access_token, "token");
  EXPECT_EQ(other->http, client->http);  // one HTTP client for the whole configuration
  EXPECT_EQ(client->base_url.buffer(), "https://witness.example/v1/witness/a");
  for (const char* bad : {"", "a/b", "a?b", "a#b"})
    EXPECT_EQ(witness_url_for_workspace(*client, bad).error().message, "E2EE witness workspace is invalid") << bad;
  client->base_url = *web_url::parse_url("https://witness.example/a/");
  EXPECT_EQ(witness_url_for_workspace(*client, "b")->base_url.buffer(), "https://witness.example/b");
  client->base_url = *web_url::parse_url("https://witness.example");
  EXPECT_EQ(witness_url_for_workspace(*client, "b").error().message, "E2EE witness endpoint is invalid");
}

TEST(WitnessRetryDelay, FollowsRetryAfterWithinItsBounds) {
  using std::chrono::seconds;
  struct Case {
    std::optional<std::string> value;
    seconds delay;
  };
  const std::vector<Case> cases = {
      {std::nullopt, seconds(30)},
      {"", seconds(30)},
      {"+", seconds(30)},
      {"-5", seconds(30)},
      {" 5", seconds(30)},
      {"5s", seconds(30)},
      {"Wed, 21 Oct 2026 07:28:00 GMT", seconds(30)},
      {"18446744073709551616", seconds(30)},
      {"5\x7f", seconds(30)},
      {"0", seconds(0)},
      {"+7", seconds(8)},
      {"1", seconds(2)},
      {"58", seconds(59)},
      {"59", seconds(60)},
      {"18446744073709551615", seconds(60)},
  };
  for (const auto& c : cases) {
    http::ResponseHead head{.status = 429};
    if (c.value) {
      head.headers.push_back({"retry-after", *c.value});
      head.headers.push_back({"Retry-After", "1"});  // only the first counts
    }
    EXPECT_EQ(witness_retry_delay(head), c.delay) << c.value.value_or("<absent>");
  }
}

TEST(WitnessReplyBody, CapsTheDeclaredAndTheStreamedLength) {
  const std::size_t cap = 1024;
  auto head_with = [](std::string length) { return http::ResponseHead{.status = 200, .headers = {{"Content-Length", length}}}; };
  WitnessReplyBody declared(cap);
  EXPECT_FALSE(declared.head(head_with("1025")));
  EXPECT_TRUE(declared.too_large());
  WitnessReplyBody exact(cap);
  EXPECT_TRUE(exact.head(head_with("1024")));
  EXPECT_TRUE(exact.append(std::string(1000, 'a')));
  EXPECT_TRUE(exact.append(std::string(24, 'b')));
  EXPECT_EQ(exact.take().size(), cap);
  // No declared length: the chunk that crosses the cap stops the read.
  WitnessReplyBody streamed(cap);
  EXPECT_TRUE(streamed.head(http::ResponseHead{.status = 200}));
  EXPECT_TRUE(streamed.append(std::string(1024, 'a')));
  EXPECT_FALSE(streamed.append("x"));
  EXPECT_TRUE(streamed.too_large());
}

TEST(WitnessStatusText, NamesTheStandardPhrase) {
  EXPECT_EQ(witness_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(witness_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(witness_status_text(302), "302 Found");
  EXPECT_EQ(witness_status_text(404), "404 Not Found");
  EXPECT_EQ(witness_status_text(299), "299 <unknown status code>");
  EXPECT_EQ(witness_status_text(199), "199 <unknown status code>");
}

}  // namespace
}  // namespace db_sync
