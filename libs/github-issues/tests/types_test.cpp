#include "github-issues/types.hpp"

#include <gtest/gtest.h>

#include <json/read.hpp>
#include <json/write.hpp>

namespace github_issues {
namespace {

constexpr const char* kRequired =
    R"("id":1,"number":7,"title":"T","state":"open","html_url":"h","url":"u","created_at":"c","updated_at":"d")";

template <class T>
std::string rewritten(std::string_view text) {
  auto read = json::from_text<T>(text);
  return read ? json::to_text(*read) : "error: " + read.error().to_string();
}

TEST(GitHubRecords, ReadAndWrittenBackInOneForm) {
  const struct {
    std::string (*rewrite)(std::string_view);
    std::string in;
    std::string out;
  } cases[] = {
      {rewritten<User>, R"({"login":"ann","id":0,"html_url":"h","site_admin":false,"plan":{"a":[1,{}]}})",
       R"({"id":0,"login":"ann","avatar_url":null,"html_url":"h"})"},
      {rewritten<User>, R"([18446744073709551615,"ann","a","h"])", R"({"id":18446744073709551615,"login":"ann","avatar_url":"a","html_url":"h"})"},
      {rewritten<Label>, R"({"id":2,"name":"bug"})", R"({"id":2,"name":"bug","color":null,"description":null})"},
      {rewritten<Milestone>, R"({"id":3,"number":1,"title":"v1","state":"Whatever"})",
       R"({"id":3,"number":1,"title":"v1","description":null,"state":"Whatever"})"},
      {rewritten<Label>, R"([2,"bug","d73a4a",null])", R"({"id":2,"name":"bug","color":"d73a4a","description":null})"},
      {rewritten<Milestone>, R"([3,1,"v1",null,"open"])", R"({"id":3,"number":1,"title":"v1","description":null,"state":"open"})"},
      {rewritten<IssuePullRequest>, R"(["u","h",null,null,"m"])", R"({"url":"u","html_url":"h","diff_url":null,"patch_url":null,"merged_at":"m"})"},
      {rewritten<Issue>, R"([1,7,"T",null,"open",null,"h","u",null,[],null,null,null,true,0,"c","d",null,null,null])",
       R"({"id":1,"number":7,"title":"T","body":null,"state":"open","state_reason":null,"html_url":"h","url":"u",)"
       R"("user":null,"assignees":[],"labels":null,"milestone":null,"pull_request":null,"locked":true,"comments":0,)"
       R"("created_at":"c","updated_at":"d","closed_at":null,"closed_by":null,"draft":null})"},
      {rewritten<IssuePullRequest>, "{}", R"({"url":null,"html_url":null,"diff_url":null,"patch_url":null,"merged_at":null})"},
      {rewritten<IssueComment>, R"({"id":4,"user":null,"created_at":"c","updated_at":"u","html_url":"h","body":"caf\u00e9 \"<b>\""})",
       R"({"id":4,"body":"café \"<b>\"","user":null,"created_at":"c","updated_at":"u","html_url":"h"})"},
      {rewritten<IssueComment>, R"([4,null,[1,"ann",null,"h"],"c","u","h"])",
       R"({"id":4,"body":null,"user":{"id":1,"login":"ann","avatar_url":null,"html_url":"h"},"created_at":"c","updated_at":"u","html_url":"h"})"},
      {rewritten<Issue>, std::string("{") + kRequired + R"(,"ID":9,"reactions":{"+1":2},"labels":[],"draft":false,"comments":null})",
       R"({"id":1,"number":7,"title":"T","body":null,"state":"open","state_reason":null,"html_url":"h","url":"u",)"
       R"("user":null,"assignees":null,"labels":[],"milestone":null,"pull_request":null,"locked":null,"comments":null,)"
       R"("created_at":"c","updated_at":"d","closed_at":null,"closed_by":null,"draft":false})"},
      {rewritten<Issue>, std::string("{") + kRequired + R"(,"labels":null,"draft":null})",
       R"({"id":1,"number":7,"title":"T","body":null,"state":"open","state_reason":null,"html_url":"h","url":"u",)"
       R"("user":null,"assignees":null,"labels":null,"milestone":null,"pull_request":null,"locked":null,"comments":null,)"
       R"("created_at":"c","updated_at":"d","closed_at":null,"closed_by":null,"draft":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.in), c.out) << c.in;
}

TEST(GitHubRecords, AnyFaultFailsTheWholeRead) {
  const std::string issue_cases[] = {
      R"({"id":-1,"number":7})", R"({"id":12.5})", R"({"id":1e3})", R"({"id":"1"})", R"({"id":null})",
      R"({"id":1,"title":"a"})",  // number missing first
      std::string("{") + kRequired + R"(,"title":"again"})",
      std::string("{") + kRequired + R"(,"user":{"id":1,"login":"a","login":"b","html_url":"h"}})",
      std::string("{") + kRequired + R"(,"labels":[{"id":1,"name":"a"},{"name":"b"}]})",
      std::string("{") + kRequired + "} x",
      "", " ", "null", R"("issue")", "7",
  };
  for (const auto& text : issue_cases) EXPECT_FALSE(read_issue(text)) << text;
  EXPECT_EQ(read_issue("null").error(), "invalid type: null, expected struct Issue at line 1 column 4");
  EXPECT_EQ(read_issue(R"({"id":1,"title":"a"})").error(), "missing field `number` at line 1 column 20");
  EXPECT_EQ(read_issue(std::string("{") + kRequired + R"(,"title":"again"})").error().substr(0, 23), "duplicate field `title`");
  EXPECT_TRUE(read_issue(std::string("{") + kRequired + "}\n"));

  EXPECT_EQ(write_issue_comments(read_issue_comments(" [] \n").value()), "[]");
  EXPECT_FALSE(read_issue_comments("[] ]"));
  EXPECT_FALSE(read_issue_comments(R"([{"id":1,"created_at":"c","updated_at":"u","html_url":"h"},{"id":2,"created_at":"c","html_url":"h"}])"));
  EXPECT_FALSE(read_issue_comments("{}"));
}

}  // namespace
}  // namespace github_issues
