#include <gtest/gtest.h>

#include <base/log.hpp>
#include <nlohmann/json.hpp>
#include <remote-hosts/remote_hosts.hpp>

namespace {

using remote_hosts::RemoteHosts;
using nlohmann::json;

// The keys logged as refused while `read` runs.
std::vector<std::string> refused_keys(const std::function<void()>& read, std::string* whole_log = nullptr) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  read();
  base::log::set_subscriber(previous);
  std::vector<std::string> keys;
  for (const auto& event : capture->events()) {
    if (whole_log) *whole_log += base::log::format_line(event) + "\n";
    if (event.name != "remote_host_refused") continue;
    for (const auto& field : event.fields)
      if (field.name == "key") keys.push_back(base::log::format_value(field.value));
  }
  return keys;
}

TEST(RemoteHosts, DefaultsNeverResolveExceptGithubAndTheModelHost) {
  const auto hosts = RemoteHosts::defaults();
  for (const auto* url : {&hosts.cloud_api_base, &hosts.sign_in_base, &hosts.team_api_base,
                          &hosts.analytics_capture_url, &hosts.update_endpoints.at(0)}) {
    EXPECT_TRUE(remote_hosts::check_host_url(*url, true)) << *url;
    EXPECT_NE(url->find(".invalid"), std::string::npos) << *url;
  }
  EXPECT_EQ(hosts.github_api_base, "https://api.github.com");
  EXPECT_EQ(hosts.model_download_base, "https://models.corvane.ai");
  EXPECT_EQ(remote_hosts::remote_hosts()->cloud_api_base, hosts.cloud_api_base);
}

TEST(RemoteHosts, UrlCheck) {
  struct Case {
    const char* url;
    bool accepted;
    bool accepted_https_only;
  };
  const Case cases[] = {
      {"https://api.example.com", true, true},
      {"https://api.example.com/v1/", true, true},
      {"http://127.0.0.1:3001", true, false},
      {"http://127.9.9.9/", true, false},
      {"http://localhost:80/x", true, false},
      {"http://[::1]:9/", true, false},
      {"http://api.example.com", false, false},
      {"http://127.0.0.1.example.com/", false, false},
      {"http://10.0.0.1", false, false},
      {"ftp://127.0.0.1/", false, false},
      {"api.example.com", false, false},
      {"/relative/path", false, false},
      {"https://", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_hosts::check_host_url(c.url).has_value(), c.accepted) << c.url;
    EXPECT_EQ(remote_hosts::check_host_url(c.url, true).has_value(), c.accepted_https_only) << c.url;
  }
}

TEST(RemoteHosts, SettingsValuesOverTheDefaults) {
  const auto defaults = RemoteHosts::defaults();
  RemoteHosts read;
  std::string log;
  const auto refused = refused_keys(
      [&] {
        read = remote_hosts::read_remote_hosts(json{
            {"cloud_api_base", "http://127.0.0.1:4455/"},
            {"model_download_base", "https://models.example.com"},
            {"sign_in_base", "http://sign-in.example.com"},           // plain http off loopback
            {"team_api_base", "not a url"},
            {"analytics_capture_url", 42},
            {"update_endpoints", {"https://u.example.com/a.json", "http://127.0.0.1:9/b.json"}},  // https only
            {"github_api_base", nullptr},
            {"something_else", "https://x.example.com"},
        });
      },
      &log);
  EXPECT_EQ(read.cloud_api_base, "http://127.0.0.1:4455/");  // kept exactly
  EXPECT_EQ(read.model_download_base, "https://models.example.com");
  EXPECT_EQ(read.sign_in_base, defaults.sign_in_base);
  EXPECT_EQ(read.team_api_base, defaults.team_api_base);
  EXPECT_EQ(read.analytics_capture_url, defaults.analytics_capture_url);
  EXPECT_EQ(read.update_endpoints, defaults.update_endpoints);
  EXPECT_EQ(read.github_api_base, defaults.github_api_base);
  EXPECT_EQ(refused, (std::vector<std::string>{"sign_in_base", "team_api_base", "analytics_capture_url",
                                               "github_api_base", "update_endpoints"}));
  // The values themselves never reach the log.
  for (const char* value : {"sign-in.example.com", "not a url", "u.example.com", "4455"})
    EXPECT_EQ(log.find(value), std::string::npos) << value;

  const auto list = remote_hosts::read_remote_hosts(json{{"update_endpoints", {"https://a.example.com/m.json"}}});
  EXPECT_EQ(list.update_endpoints, std::vector<std::string>{"https://a.example.com/m.json"});
}

TEST(RemoteHosts, AHostsMemberThatIsNoObjectChangesNothing) {
  for (const json& hosts : {json(7), json("https://x.example.com"), json::array()}) {
    RemoteHosts read;
    EXPECT_EQ(refused_keys([&] { read = remote_hosts::read_remote_hosts(hosts); }), std::vector<std::string>{"hosts"});
    EXPECT_EQ(read.cloud_api_base, RemoteHosts::defaults().cloud_api_base);
  }
  EXPECT_TRUE(refused_keys([] { remote_hosts::read_remote_hosts(nullptr); }).empty());
}

TEST(RemoteHosts, SetReplacesTheSharedTableAndGivesThePreviousOne) {
  auto mine = std::make_shared<RemoteHosts>(RemoteHosts::defaults());
  mine->cloud_api_base = "http://127.0.0.1:1";
  const auto held = remote_hosts::remote_hosts();
  auto previous = remote_hosts::set_remote_hosts(mine);
  EXPECT_EQ(previous, held);
  EXPECT_EQ(remote_hosts::remote_hosts()->cloud_api_base, "http://127.0.0.1:1");
  EXPECT_EQ(held->cloud_api_base, RemoteHosts::defaults().cloud_api_base);  // a reader's copy stays as it was
  remote_hosts::set_remote_hosts(previous);
}

}  // namespace
