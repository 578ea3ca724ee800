// The check against HTTPS loopback fakes: manifest forms, endpoint chains, reader errors, version
// order, placeholders; the download with progress, limits and the signature.
#include "updater/check.hpp"

#include "support/minisign_signer.hpp"

#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <test-support/loopback_http.hpp>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <thread>

namespace updater {
namespace {

using Json = nlohmann::json;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using namespace std::chrono_literals;

template <class T>
T run(async::Task<T> task) {
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 2}};
  return runtime.block_on(std::move(task));
}

using Outcome = std::expected<std::optional<AvailableUpdate>, std::string>;

// One HTTPS fake serving endpoints "/e0", "/e1", ...: endpoint i answers replies[i].
struct Endpoints {
  std::vector<FakeReply> replies;
  LoopbackHttpServer server;
  explicit Endpoints(std::vector<FakeReply> r)
      : replies(std::move(r)), server({.tls = true}, [this](const RecordedRequest& request) {
          return replies.at(std::stoul(request.target.substr(2)));
        }) {}
  std::size_t asked(std::size_t i) const {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.target == "/e" + std::to_string(i);
    return n;
  }
  UpdaterConfig config(std::vector<std::string> extra_first = {}) const {
    UpdaterConfig config{.endpoints = std::move(extra_first), .pubkey = "", .ca_file = server.ca_file()};
    for (std::size_t i = 0; i < replies.size(); ++i) config.endpoints.push_back(server.url("/e" + std::to_string(i)));
    return config;
  }
  Outcome check(std::string running = "1.4.2", std::vector<std::string> extra_first = {}) const {
    return run(updater_check(config(std::move(extra_first)), BuildTarget{.current_version = std::move(running)}));
  }
};

FakeReply manifest(Json body) { return FakeReply{.status = 200, .body = body.dump()}; }
Json flat(std::string version) {
  return {{"version", std::move(version)}, {"url", "https://127.0.0.1/f.bin"}, {"signature", "c2ln"}, {"notes", "n"}};
}

TEST(UpdaterCheck, ManifestForms) {
  const Json platforms = {{"linux-x86_64", {{"url", "https://127.0.0.1/linux"}, {"signature", "bGludXg="}}},
                          {"windows-x86_64", {{"url", "https://127.0.0.1/win"}, {"signature", "d2lu"}}}};
  struct Case {
    const char* what;
    Json body;
    std::string running;
    std::optional<std::string> offered;  // none: no update
    std::string url;
  };
  const Case cases[] = {
      {"flat, newer", flat("1.5.0"), "1.4.2", "1.5.0", "https://127.0.0.1/f.bin"},
      {"leading v letters", flat("vv1.5.0"), "1.4.2", "1.5.0", "https://127.0.0.1/f.bin"},
      {"build metadata is newer", flat("1.4.2+1"), "1.4.2", "1.4.2+1", "https://127.0.0.1/f.bin"},
      {"release after its beta", flat("1.4.2"), "1.4.2-beta.1", "1.4.2", "https://127.0.0.1/f.bin"},
      {"equal", flat("1.4.2"), "1.4.2", std::nullopt, ""},
      {"older", flat("1.4.1"), "1.4.2", std::nullopt, ""},
      {"name in place of version", {{"name", "1.5.0"}, {"url", "https://127.0.0.1/f.bin"}, {"signature", "c2ln"}}, "1.4.2", "1.5.0", "https://127.0.0.1/f.bin"},
      {"per platform", {{"version", "1.5.0"}, {"platforms", platforms}}, "1.4.2", "1.5.0", "https://127.0.0.1/linux"},
      {"platforms null is flat", {{"version", "1.5.0"}, {"platforms", nullptr}, {"url", "https://127.0.0.1/f.bin"}, {"signature", "c2ln"}}, "1.4.2", "1.5.0", "https://127.0.0.1/f.bin"},
  };
  for (const auto& c : cases) {
    Endpoints endpoints({manifest(c.body)});
    auto outcome = endpoints.check(c.running);
    ASSERT_TRUE(outcome) << c.what << ": " << outcome.error();
    ASSERT_EQ(outcome->has_value(), c.offered.has_value()) << c.what;
    if (!c.offered) continue;
    EXPECT_EQ((*outcome)->version, *c.offered) << c.what;
    EXPECT_EQ((*outcome)->download_url, c.url) << c.what;
    EXPECT_EQ((*outcome)->raw_json, c.body) << c.what;
    EXPECT_EQ((*outcome)->target, "linux");
  }
}

TEST(UpdaterCheck, ManifestErrors) {
  const std::string fallback =
      "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object";
  struct Case {
    Json body;
    std::string error;
  };
  const Case cases[] = {
      {{{"version", "1.5.0"}, {"platforms", {{"windows-x86_64", {{"url", "https://h/w"}, {"signature", "s"}}}}}}, fallback},
      {{{"version", "1.0.0"}, {"platforms", Json::object()}}, fallback},  // also when not newer
      {{{"version", "1.5.0"}}, "the `url` field was not set on the updater response"},
      {{{"version", "1.5.0"}, {"url", "https://h/f"}}, "the `signature` field was not set on the updater response"},
      {{{"version", "1.5.0"}, {"name", "1.5.0"}, {"url", "https://h/f"}, {"signature", "s"}}, "duplicate field `version`"},
      {{{"url", "https://h/f"}, {"signature", "s"}}, "missing field `version`"},
      {{{"version", 15}}, "invalid type: integer `15`, expected a string"},
      {{{"version", "1.5"}, {"url", "https://h/f"}, {"signature", "s"}}, "unexpected end of input while parsing patch version number"},
      {{{"version", "1.5.0"}, {"pub_date", "2026-01-31"}, {"url", "https://h/f"}, {"signature", "s"}},
       "invalid value for `pub_date`: invalid format, expected an RFC 3339 date-time"},
      {{{"version", "1.5.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://h/l"}}}}}}, "missing field `signature`"},
      {"a string", "invalid type: string \"a string\", expected struct RemoteRelease"},
  };
  for (const auto& c : cases) {
    Endpoints endpoints({manifest(c.body)});
    auto outcome = endpoints.check();
    ASSERT_FALSE(outcome) << c.body.dump();
    EXPECT_EQ(outcome.error(), c.error) << c.body.dump();
  }
}

TEST(UpdaterCheck, EndpointChains) {
  EXPECT_EQ(Endpoints({{.status = 500}, {.status = 404}}).check().error(),
            "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(Endpoints({{.status = 500}, {.status = 204}, manifest(flat("9.0.0"))}).check().value(), std::nullopt);
  {
    Endpoints endpoints({manifest({{"version", "x"}}), manifest(flat("1.5.0"))});
    auto outcome = endpoints.check();
    ASSERT_TRUE(outcome && *outcome) << (outcome ? "none" : outcome.error());
    EXPECT_EQ((*outcome)->raw_json, flat("1.5.0"));
  }
  {
    Endpoints endpoints({{.status = 200, .body = "{not json"}, manifest(flat("1.5.0"))});
    auto outcome = endpoints.check();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("error decoding response body: ")) << outcome.error();
    EXPECT_EQ(endpoints.asked(1), 0u);
  }
  {
    // A port held bound and never listened on: the connection error is the result, not the 404 after it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket held(io);
    held.open(boost::asio::ip::tcp::v4());
    held.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto refused = "https://127.0.0.1:" + std::to_string(held.local_endpoint().port()) + "/update";
    Endpoints endpoints(std::vector<FakeReply>{{.status = 404}});
    auto outcome = endpoints.check("1.4.2", {refused});
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error(), "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(endpoints.asked(0), 1u);
  }
  EXPECT_EQ(run(updater_check({}, {.current_version = "1.0.0"})).error(), "Updater does not have any endpoints set.");
  EXPECT_EQ(run(updater_check({.endpoints = {"http://127.0.0.1/u"}, .pubkey = "", .ca_file = {}}, {.current_version = "1.0.0"})).error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST(UpdaterCheck, OversizedAndStalledManifestsAreTransportFailures) {
  Endpoints big(std::vector<FakeReply>{{.status = 200, .body = std::string(kMaxManifestBytes + 1, ' ')}});
  auto outcome = big.check();
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("too large"), std::string::npos) << outcome.error();

  Endpoints stalled({{.stall = true}, manifest(flat("1.5.0"))});
  async::testing::PausedClock paused;
  std::atomic<bool> done = false;
  std::thread advancer([&] {
    // Once, when the first endpoint holds the request: the second is asked on the moved clock.
    for (int i = 0; i < 2000 && !done; ++i) {
      if (stalled.asked(0) > 0) {
        async::Clock::global().advance(61s);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  auto after_stall = stalled.check();
  done = true;
  advancer.join();
  ASSERT_TRUE(after_stall && *after_stall) << (after_stall ? "none" : after_stall.error());
  EXPECT_EQ((*after_stall)->version, "1.5.0");
}

TEST(UpdaterCheck, PlaceholdersAreFilled) {
  LoopbackHttpServer server({.tls = true}, [](const RecordedRequest&) { return FakeReply{.status = 204}; });
  UpdaterConfig config{.endpoints = {server.url("/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}")},
                       .pubkey = "",
                       .ca_file = server.ca_file()};
  ASSERT_TRUE(run(updater_check(config, {.current_version = "1.4.2+7"})));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/update/linux/x86_64/1.4.2%2B7?bundle=unknown");
  EXPECT_EQ(server.requests()[0].header("accept"), "application/json");
}

TEST(UpdateDownload, ProgressSignatureStatusAndSize) {
  testing::MinisignSigner signer;
  const std::string file(3 * 65536 + 5, 'x');
  std::optional<FakeReply> reply;  // none: a file of the size limit, made on demand
  LoopbackHttpServer server({.tls = true}, [&](const RecordedRequest& request) {
    if (reply) return *reply;
    return test_support::ranged_reply(request, kMaxUpdateBytes,
                                      [](std::uint64_t, std::size_t length) { return std::string(length, 'x'); });
  });
  const UpdaterConfig config{.endpoints = {}, .pubkey = signer.public_key(), .ca_file = server.ca_file()};
  AvailableUpdate update{.version = "1.5.0", .current_version = "1.4.2", .pub_date = {}, .notes = {},
                         .download_url = server.url("/f.bin"), .signature = signer.sign(file), .raw_json = {}, .target = "linux"};

  reply = FakeReply{.status = 200, .body = file};
  std::size_t received = 0;
  std::optional<std::uint64_t> announced;
  auto downloaded = run(download_update_file(update, config, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    received += chunk;
    announced = total;
  }));
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(*downloaded, file);
  EXPECT_EQ(received, file.size());
  EXPECT_EQ(announced, file.size());
  EXPECT_EQ(server.requests().back().header("accept"), "application/octet-stream");

  // Chunked: no length announced.
  reply = FakeReply{.status = 200, .pieces = {{file.substr(0, 10)}, {file.substr(10)}}};
  announced = 1;
  ASSERT_TRUE(run(download_update_file(update, config, [&](std::size_t, auto total) { announced = total; })));
  EXPECT_EQ(announced, std::nullopt);

  reply = FakeReply{.status = 200, .body = file + "!"};
  EXPECT_EQ(run(download_update_file(update, config, {})).error(), "The signature verification failed");
  reply = FakeReply{.status = 404};
  EXPECT_EQ(run(download_update_file(update, config, {})).error(), "Download request failed with status: 404 Not Found");
  reply.reset();
  EXPECT_EQ(run(download_update_file(update, config, {})).error(),
            "update file too large: " + std::to_string(kMaxUpdateBytes) + " bytes");
}

TEST(UpdateDownload, ContentLengthValues) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"12", 12}, {"+12", 12}, {"-1", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull}, {"", std::nullopt}, {"1 2", std::nullopt}, {"++1", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_content_length(text), value) << text;
}

}  // namespace
}  // namespace updater
