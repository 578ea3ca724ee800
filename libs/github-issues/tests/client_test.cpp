#include "github-issues/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <test-support/path_replies.hpp>

namespace github_issues {
namespace {

using namespace std::chrono_literals;
using test_support::FakeReply;

constexpr const char* kIssue =
    R"({"id":1,"number":7,"title":"T","state":"closed","html_url":"h","url":"u","created_at":"c","updated_at":"d"})";

class GitHubClientTest : public testing::Test {
 protected:
  template <class T>
  T run(async::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
  void SetUp() override {
    server.answer("/repos/o/r/issues/7", {.body = kIssue});
    server.answer("/repos/o/r/issues/7/comments?per_page=100", {.body = "[]"});
  }
  GitHubIssuesClient client() { return GitHubIssuesClient{GitHubTransport(server.url())}; }

  test_support::PathReplyServer server;
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(GitHubClientTest, AnonymousGetsOfTheIssueAndItsFirstCommentPage) {
  auto issue = run(client().fetch_issue("o", "r", 7));
  ASSERT_TRUE(issue) << issue.error().to_string();
  EXPECT_EQ(issue->state, "closed");
  auto comments = run(client().fetch_issue_comments("o", "r", 7));
  ASSERT_TRUE(comments) << comments.error().to_string();
  EXPECT_TRUE(comments->empty());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("accept"), "application/vnd.github+json");
    EXPECT_EQ(request.header("user-agent"), "corvane-desktop");
    EXPECT_FALSE(request.header("authorization"));
  }
}

TEST_F(GitHubClientTest, OwnerAndRepoStayOneSegmentEach) {
  EXPECT_EQ(issue_path("a/b", "c?d#e", 0), "/repos/a%2Fb/c%3Fd%23e/issues/0");
  EXPECT_EQ(issue_comments_path("my org", "..", 18446744073709551615u),
            "/repos/my%20org/../issues/18446744073709551615/comments?per_page=100");
  EXPECT_EQ(issue_path("Ok-._~9", "\xc3\xa9", 1), "/repos/Ok-._~9/%C3%A9/issues/1");
}

TEST_F(GitHubClientTest, StatusBodyAndTransportFailuresHaveTheirTexts) {
  const struct {
    FakeReply reply;
    std::string error;
  } cases[] = {
      {{.status = 404, .body = "{}"}, "HTTP client error: GitHub API returned 404 Not Found"},
      {{.status = 403}, "HTTP client error: GitHub API returned 403 Forbidden"},
      {{.status = 460}, "HTTP client error: GitHub API returned 460 <unknown status code>"},
      {{.body = R"({"id":1})"}, "JSON error: missing field `number` at line 1 column 8"},
  };
  for (const auto& c : cases) {
    server.answer("/repos/o/r/issues/8", c.reply);
    auto issue = run(client().fetch_issue("o", "r", 8));
    ASSERT_FALSE(issue);
    EXPECT_EQ(issue.error().to_string(), c.error);
  }
  server.answer("/repos/o/r/issues/8/comments?per_page=100", {.stall = true});
  async::testing::PausedClock paused;
  std::atomic<bool> done = false;
  std::thread advancer([&] {
    for (int i = 0; i < 4000 && !done; ++i) {
      if (server.requests().size() > 4) async::Clock::global().advance(31s);
      std::this_thread::sleep_for(5ms);
    }
  });
  auto stalled = run(client().fetch_issue_comments("o", "r", 8));
  done = true;
  advancer.join();
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().to_string().starts_with("HTTP client error: http request timed out")) << stalled.error().to_string();
}

}  // namespace
}  // namespace github_issues
