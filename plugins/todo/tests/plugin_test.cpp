#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <utility>

#include <api-client/test_token_source.hpp>
#include <async/clock.hpp>
#include <async/testing.hpp>
#include <plugin_test_app.hpp>
#include <test-support/path_replies.hpp>
#include <todo-plugin/plugin.hpp>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace plugin_testing;
using test_support::FakeReply;
using test_support::RecordedRequest;

json resolved(json value) { return {{"type", "resolve"}, {"value", std::move(value)}}; }
json rejected(const std::string& error) { return {{"type", "reject"}, {"error", error}}; }

const std::string kTicket =
    R"({"provider":"linear","kind":"issue","id":"L-1","number":1,"collection":{"id":"t1","name":"Eng","key":"ENG"},)"
    R"("title":"<b>Fix</b>","state":"in_progress","priority":"none","assignees":[],"labels":[],"url":"u",)"
    R"("created_at":"c","updated_at":"u","raw":"{\"a\":1}","extra":{"x":[1]}})";

std::string issue(const std::string& state, const std::string& pull_request = "") {
  return R"({"id":1,"number":7,"title":"T","state":")" + state +
         R"(","html_url":"h","url":"u","created_at":"c","updated_at":"d")" +
         (pull_request.empty() ? "" : R"(,"pull_request":)" + pull_request) + "}";
}

class TodoPlugin : public testing::Test {
 protected:
  void SetUp() override {
    plugin = todo_plugin::init_todo_plugin({[base = cloud.url()] { return base; }, [base = github.url()] { return base; }});
    app.emplace(std::vector<host::Plugin>{plugin});
  }
  // The sign-in seam: the managed source answers whatever the test last gave.
  void sign_in(api_client::TestTokenSource::Token token) {
    tokens.set(std::move(token));
    if (!std::exchange(managed, true)) app->handle().manage(tokens.source());
  }
  json call(const std::string& command, json args = json::object()) { return app->call(plugin, command, std::move(args)); }

  api_client::TestTokenSource tokens;
  bool managed = false;
  TempHome home;
  test_support::PathReplyServer cloud;
  test_support::PathReplyServer github;
  host::Plugin plugin;
  std::optional<PluginTestApp> app;
};

TEST_F(TodoPlugin, RemindersAreRefusedOnceTheirArgumentIsRead) {
  const json rule = {{"frequency", "Daily"}, {"interval", 1}, {"days_of_week", json::array()}, {"days_of_month", json::array()},
                     {"months_of_year", json::array()}, {"weeks_of_year", json::array()}, {"days_of_year", json::array()},
                     {"set_positions", json::array()}};
  const struct {
    const char* command;
    json args;
    json answer;
  } cases[] = {
      {"authorization_status", {{"anything", 1}}, rejected("unsupported platform")},
      {"request_full_access", json::object(), rejected("unsupported platform")},
      {"list_todo_lists", json::object(), rejected("unsupported platform")},
      {"fetch_todos", {{"filter", {{"kind", "All"}}}}, rejected("unsupported platform")},
      {"fetch_todos", json::parse(R"({"filter":{"kind":{"Completed":{"from":"2024-03-01T10:00:00+02:00"}},"list_ids":["l"]}})"),
       rejected("unsupported platform")},
      {"fetch_todos", json::object(), rejected("invalid args `filter` for command `fetch_todos`: command fetch_todos missing required key filter")},
      {"fetch_todos", {{"filter", {{"kind", "all"}}}},
       rejected("invalid args `filter` for command `fetch_todos`: unknown variant `all`, expected one of `All`, `Incomplete`, `Completed`")},
      {"create_todo", {{"input", {{"title", "Milk"}, {"recurrence_rules", {rule}}}}}, rejected("unsupported platform")},
      {"create_todo", {{"input", {{"notes", "n"}}}}, rejected("invalid args `input` for command `create_todo`: missing field `title`")},
      {"complete_todo", {{"target", json::object()}}, rejected("unsupported platform")},
      {"delete_todo", {{"target", {{"list_id", 5}}}},
       rejected("invalid args `target` for command `delete_todo`: invalid type: integer `5`, expected a string")},
      {"delete_todo", json::object(), rejected("invalid args `target` for command `delete_todo`: command delete_todo missing required key target")},
      {"Read_path", {{"path", "x"}}, json{{"type", "unhandled"}}},
      {"read_paths", {{"path", "x"}}, json{{"type", "unhandled"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
}

TEST_F(TodoPlugin, WithoutAUsableTokenNothingIsSent) {
  const std::string unauthenticated = "auth error: not authenticated";
  const struct {
    const char* command;
    json args;
    json answer;
  } cases[] = {
      {"read_path", {{"path", "linear/c1/teams"}}, rejected(unauthenticated)},
      {"read_path", {{"path", "github/c1/repos/o/r"}, {"limit", nullptr}}, rejected(unauthenticated)},
      {"read_path", {{"path", "x"}}, rejected("invalid read path: x")},
      {"read_path", {{"path", "/apple/lists"}}, rejected("unsupported platform")},
      {"linear_list_teams", {{"connectionId", "c1"}}, rejected(unauthenticated)},
      {"linear_list_tickets", {{"connectionId", "c1"}, {"teamId", "t"}}, rejected(unauthenticated)},
      {"linear_list_tickets", {{"connectionId", "c1"}, {"team_id", "t"}}, rejected("invalid args `teamId` for command `linear_list_tickets`: command linear_list_tickets missing required key teamId")},
      {"read_path", {{"path", "linear/c1"}, {"limit", -1}},
       rejected("invalid args `limit` for command `read_path`: invalid value: integer `-1`, expected u32")},
      {"read_path", {{"path", "linear/c1"}, {"limit", 4294967296}},
       rejected("invalid args `limit` for command `read_path`: invalid value: integer `4294967296`, expected u32")},
      {"read_path", {{"path", "linear/c1"}, {"limit", 2.5}},
       rejected("invalid args `limit` for command `read_path`: invalid type: floating point `2.5`, expected u32")},
      {"linear_list_teams", {{"connectionId", "c1"}, {"cursor", 5}},
       rejected("invalid args `cursor` for command `linear_list_teams`: invalid type: integer `5`, expected a string")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
  sign_in(std::optional<std::string>(""));
  EXPECT_EQ(call("read_path", {{"path", "linear/c1"}}), rejected(unauthenticated));
  sign_in(std::unexpected(std::string("the session could not be read")));
  EXPECT_EQ(call("linear_list_teams", {{"connectionId", "c1"}}), rejected("auth error: the session could not be read"));
  sign_in(std::optional<std::string>("a\x01" "b"));
  EXPECT_EQ(call("read_path", {{"path", "github/c1"}}), rejected("failed to parse header value"));
  EXPECT_EQ(call("linear_list_tickets", {{"connectionId", "c1"}, {"teamId", "t"}}), rejected("failed to parse header value"));
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_TRUE(github.requests().empty());
}

TEST_F(TodoPlugin, EachPathAndLinearCommandSendsOneRequestAndHandsThePageBack) {
  sign_in(std::optional<std::string>("tok"));
  const std::string tickets = R"({"items":[)" + kTicket + R"(],"next_cursor":"N2"})";
  cloud.answer("/ticket/linear/list-teams", {.body = R"({"items":[{"id":"t1","name":"Eng","key":"ENG"}]})"});
  cloud.answer("/ticket/linear/list-tickets", {.body = tickets});
  cloud.answer("/ticket/github/list-repos", {.body = R"({"items":[],"next_cursor":null})"});
  cloud.answer("/ticket/github/list-tickets", {.body = R"({"items":[]})"});
  const json team_page = {{"items", {{{"id", "t1"}, {"name", "Eng"}, {"key", "ENG"}, {"url", nullptr}}}}, {"next_cursor", nullptr}};
  const json empty_page = {{"items", json::array()}, {"next_cursor", nullptr}};
  const json ticket_page = json::parse(R"({"items":[{"provider":"linear","kind":"issue","id":"L-1","number":1,
      "collection":{"id":"t1","name":"Eng","key":"ENG","url":null},"title":"<b>Fix</b>","state":"in_progress","state_detail":null,
      "priority":"none","author":null,"assignees":[],"labels":[],"url":"u","created_at":"c","updated_at":"u","closed_at":null,
      "pull_request":null,"raw":"{\"a\":1}"}],"next_cursor":"N2"})");
  const struct {
    const char* command;
    json args;
    const char* path;
    const char* body;
    json answer;
  } cases[] = {
      {"read_path", {{"path", "linear/c1/collections"}}, "/ticket/linear/list-teams", R"({"connection_id":"c1"})",
       {{"kind", "collections"}, {"data", team_page}}},
      {"read_path", {{"path", "linear/c1/teams/T7/tickets"}, {"limit", 0}, {"cursor", ""}}, "/ticket/linear/list-tickets",
       R"({"connection_id":"c1","cursor":"","limit":0,"team_id":"T7"})", {{"kind", "tickets"}, {"data", ticket_page}}},
      {"read_path", {{"path", "github/c1"}, {"limit", 4294967295u}}, "/ticket/github/list-repos",
       R"({"connection_id":"c1","limit":4294967295})", {{"kind", "collections"}, {"data", empty_page}}},
      {"read_path", {{"path", "github/c1/repos/my%20org/site"}, {"cursor", "N2"}}, "/ticket/github/list-tickets",
       R"({"connection_id":"c1","cursor":"N2","owner":"my%20org","repo":"site"})", {{"kind", "tickets"}, {"data", empty_page}}},
      {"linear_list_teams", {{"connectionId", ""}, {"limit", nullptr}, {"cursor", nullptr}}, "/ticket/linear/list-teams",
       R"({"connection_id":""})", team_page},
      {"linear_list_tickets", {{"connectionId", "c1"}, {"teamId", "t1"}, {"query", ""}, {"limit", 5}, {"cursor", "N2"}},
       "/ticket/linear/list-tickets", R"({"connection_id":"c1","cursor":"N2","limit":5,"query":"","team_id":"t1"})", ticket_page},
  };
  for (const auto& c : cases) {
    const auto before = cloud.requests().size();
    EXPECT_EQ(call(c.command, c.args), resolved(c.answer)) << c.command << " " << c.args;
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.args;
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, c.path);
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("authorization"), "Bearer tok");
    EXPECT_EQ(sent.header("api-version"), "1.0.0");
  }
  EXPECT_TRUE(github.requests().empty());
}

TEST_F(TodoPlugin, CloudFailuresBecomeApiErrors) {
  sign_in(std::optional<std::string>("tok"));
  const std::string path = "/ticket/linear/list-teams";
  const json args = {{"path", "linear/c1"}};
  const struct {
    FakeReply reply;
    std::string error;
  } cases[] = {
      {{.status = 401}, R"(api error: Error Response: status: 401 Unauthorized; headers: {"Content-Length"}; value: ())"},
      {{.status = 500}, R"(api error: Error Response: status: 500 Internal Server Error; headers: {"Content-Length"}; value: ())"},
      {{.status = 204}, "api error: Unexpected Response: Response { url: \"" + cloud.url() + path +
                            R"(", status: 204, headers: {"Content-Length"} })"},
      {{.body = R"({"items":[{"id":"t1"}]})"},
       R"(api error: Invalid Response Payload (b"{\"items\":[{\"id\":\"t1\"}]}"): missing field `name` at line 1 column 21)"},
  };
  for (const auto& c : cases) {
    cloud.answer(path, c.reply);
    EXPECT_EQ(call("read_path", args), rejected(c.error));
  }
  // A ticket with a state the set does not know fails the whole page.
  std::string odd = kTicket;
  odd.replace(odd.find("in_progress"), 11, "In Review");
  cloud.answer("/ticket/linear/list-tickets", {.body = R"({"items":[)" + kTicket + "," + odd + "]}"});
  const auto answer = call("linear_list_tickets", {{"connectionId", "c1"}, {"teamId", "t1"}});
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("api error: Invalid Response Payload")) << answer;
  EXPECT_NE(answer["error"].get<std::string>().find("unknown variant `In Review`"), std::string::npos) << answer;
  for (const auto& request : cloud.requests()) EXPECT_EQ(request.target.find("tok"), std::string::npos);

  cloud.answer(path, {.stall = true});
  async::testing::PausedClock paused;
  std::atomic<bool> done = false;
  const auto before = cloud.requests().size();
  std::thread advancer([&] {
    for (int i = 0; i < 4000 && !done; ++i) {
      if (cloud.requests().size() > before) async::Clock::global().advance(31s);
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto stalled = call("read_path", args);
  done = true;
  advancer.join();
  EXPECT_TRUE(stalled["error"].get<std::string>().starts_with("api error: Communication Error: http request timed out")) << stalled;
}

TEST_F(TodoPlugin, GitHubIssueStateDetailAndCommentsAreReadAnonymously) {
  sign_in(std::optional<std::string>("tok"));  // the token must not reach GitHub
  const struct {
    std::string issue;
    const char* state;
  } states[] = {
      {issue("closed", R"({"merged_at":"2024-01-01T00:00:00Z"})"), "Merged"},
      {issue("closed", R"({"merged_at":null,"url":"p"})"), "Closed"},
      {issue("open", R"({"merged_at":null})"), "Open"},
      {issue("closed"), "Closed"},
      {issue("Closed"), "Open"},
      {issue("OPEN"), "Open"},
  };
  const json args = {{"owner", "o"}, {"repo", "r"}, {"number", 7}};
  for (const auto& c : states) {
    github.answer("/repos/o/r/issues/7", {.body = c.issue});
    EXPECT_EQ(call("github_issue_state", args), resolved(c.state)) << c.issue;
  }
  github.answer("/repos/o/r/issues/7", {.body = issue("open")});
  const auto detail = call("github_issue_detail", args);
  ASSERT_EQ(detail["type"], "resolve") << detail;
  EXPECT_EQ(detail["value"].size(), 20u);
  EXPECT_EQ(detail["value"]["draft"], nullptr);
  github.answer("/repos/o/r/issues/7/comments?per_page=100",
                {.body = R"([{"id":2,"body":"b","created_at":"c","updated_at":"u","html_url":"h"},{"id":1,"user":{"id":3,"login":"ann","html_url":"h"},"created_at":"c","updated_at":"u","html_url":"h"}])"});
  const auto comments = call("github_issue_comments", args);
  ASSERT_EQ(comments["type"], "resolve") << comments;
  ASSERT_EQ(comments["value"].size(), 2u);
  EXPECT_EQ(comments["value"][0]["id"], 2);
  EXPECT_EQ(comments["value"][0]["user"], nullptr);
  EXPECT_EQ(comments["value"][1]["user"]["login"], "ann");

  const auto requests = github.requests();
  ASSERT_EQ(requests.size(), 8u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("accept"), "application/vnd.github+json");
    EXPECT_EQ(request.header("user-agent"), "corvane-desktop");
    EXPECT_FALSE(request.header("authorization"));
  }
  EXPECT_TRUE(cloud.requests().empty());

  EXPECT_EQ(call("github_issue_detail", {{"owner", "o"}, {"repo", "r"}, {"number", 8}}),
            rejected("api error: HTTP client error: GitHub API returned 404 Not Found"));
  github.answer("/repos/o/r/issues/7", {.body = R"({"id":1,"number":7,"state":"closed","pull_request":{"merged_at":"x"}})"});
  EXPECT_EQ(call("github_issue_state", args), rejected("api error: JSON error: missing field `title` at line 1 column 69"));
  EXPECT_EQ(call("github_issue_comments", {{"owner", "o"}, {"repo", "r"}, {"number", -7}}),
            rejected("invalid args `number` for command `github_issue_comments`: invalid value: integer `-7`, expected u64"));
  EXPECT_EQ(call("github_issue_state", {{"owner", "o"}, {"repo", "r"}}),
            rejected("invalid args `number` for command `github_issue_state`: command github_issue_state missing required key number"));
  EXPECT_EQ(github.requests().size(), 10u);
}

}  // namespace

namespace {

TEST(TodoDescriptions, NamedTypesEnteredOnceWithTheirShapes) {
  const auto plugin = todo_plugin::init_todo_plugin();
  const auto& types = plugin.commands.types().types();
  std::map<std::string, const host::NamedType*> by_name;
  for (const auto& type : types) EXPECT_TRUE(by_name.emplace(type.name, &type).second) << type.name;
  for (const char* name : {"TicketProviderType", "TicketKind", "TicketState", "TicketPriority", "PersonRef", "LabelRef",
                           "CollectionRef", "PullRequestDetail", "TicketSummary", "TicketPage", "CollectionPage",
                           "ReadPathResult", "Reminder", "ReminderList", "ReminderFilter", "CreateReminderInput",
                           "ReminderIdentifierInput", "RecurrenceEnd", "Issue", "IssueComment", "User", "Label",
                           "Milestone", "IssuePullRequest", "GitHubIssueState"})
    EXPECT_TRUE(by_name.contains(name)) << name;
  EXPECT_EQ(std::get<host::StringEnum>(by_name["GitHubIssueState"]->shape).values,
            (std::vector<std::string>{"Open", "Closed", "Merged"}));
  const auto& read_path = std::get<host::InternalUnion>(by_name["ReadPathResult"]->shape);
  EXPECT_EQ(read_path.tag, "kind");
  ASSERT_EQ(read_path.variants.size(), 4u);
  EXPECT_EQ(read_path.variants[2].first, "collections");
  EXPECT_EQ(read_path.variants[2].second.at(0).type, host::TypeDesc::named_ref("CollectionPage"));
  const auto& ticket = std::get<host::Record>(by_name["TicketSummary"]->shape).fields;
  ASSERT_EQ(ticket.size(), 18u);
  EXPECT_EQ(ticket[17].docs, " Raw provider JSON for forward compatibility.");
  EXPECT_EQ(ticket[3].type, host::TypeDesc::wrap(host::TypeDesc::Kind::optional, host::TypeDesc::of(host::TypeDesc::Kind::u64)));

  const auto api = plugin.commands.descriptor("todo");
  ASSERT_EQ(api.commands.size(), 13u);
  EXPECT_EQ(api.commands[9].name, "linear_list_tickets");
  EXPECT_TRUE(api.commands[9].is_async);
  EXPECT_FALSE(api.commands[3].is_async);
  EXPECT_EQ(api.commands[9].args[1].name, "team_id");
  EXPECT_EQ(api.commands[9].args[1].key, "teamId");
}

}  // namespace
