// The probe, the single-stream transfer and its resume, against a loopback model host.
#include <atomic>
#include <thread>

#include <async/testing.hpp>

#include "download_support.hpp"
#include "file/crc32.hpp"
#include "transfer.hpp"

namespace {

using namespace file_test::names;

TEST_F(DownloadTest, SingleStreamOverTlsReportsEveryByteAndFinishes) {
  const auto content = content_of(3 * 1024 * 1024 + 17);
  LoopbackHttpServer server({.tls = true}, [&](const RecordedRequest& r) { return test_support::ranged_reply(r, content); });
  ProgressLog progress;
  auto done = runtime_.block_on(file::download_file(server.url("/v0/m.bin"), dir_.path() / "sub/m.bin.part-1",
                                                    progress.callback(), std::nullopt, {.ca_file = server.ca_file()}));
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_TRUE(dir_.read_file("sub/m.bin.part-1") == content);
  const auto events = progress.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, Kind::Started);
  EXPECT_EQ(events.back().kind, Kind::Finished);
  EXPECT_EQ(events[events.size() - 2], (FileDownloadProgress{Kind::Progress, content.size(), content.size()}));
  EXPECT_EQ(ranges(server), std::vector<std::string>{""});
}

TEST_F(DownloadTest, ACutBodyFailsAndTheNextCallResumesFromItsEnd) {
  const auto content = content_of(2'000'000);
  std::atomic<int> gets = 0;
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    auto reply = test_support::ranged_reply(r, content);
    if (r.method == "GET" && gets++ == 0) reply.cut_after = 700'000;
    return reply;
  });
  const auto to = dir_.path() / "m.bin";
  ProgressLog first;
  auto cut = download(server.url("/m.bin"), to, first);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, FileDownloadError::Kind::HttpError);
  EXPECT_TRUE(dir_.read_file("m.bin") == content.substr(0, 700'000));  // what arrived is flushed

  ProgressLog second;
  auto resumed = download(server.url("/m.bin"), to, second);
  ASSERT_TRUE(resumed) << resumed.error().to_string();
  EXPECT_EQ(ranges(server), (std::vector<std::string>{"", "bytes=700000-"}));
  EXPECT_TRUE(dir_.read_file("m.bin") == content);
  // The resumed progress counts the kept bytes too.
  const auto events = second.events();
  EXPECT_GT(events[1].downloaded, 700'000u);
  EXPECT_EQ(events[1].total, content.size());
}

TEST_F(DownloadTest, AServerIgnoringTheRangeRewritesFromTheStart) {
  const auto content = content_of(100'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return test_support::ranged_reply(r, content, false); });
  dir_.write_file("m.bin", "stale bytes that are not the content");
  ProgressLog progress;
  auto done = download(server.url("/m.bin"), dir_.path() / "m.bin", progress);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_TRUE(dir_.read_file("m.bin") == content);
  EXPECT_EQ(ranges(server), (std::vector<std::string>{"bytes=36-", ""}));
  EXPECT_EQ(messages(), std::vector<std::string>{"Server doesn't support resume, starting fresh download"});
}

TEST_F(DownloadTest, StatusFailuresNameTheCodeTheReasonAndTheUrl) {
  const auto content = content_of(1000);
  struct Case {
    const char* label;
    std::function<FakeReply(const RecordedRequest&)> reply;
    bool complete_file;  // the destination already holds the whole content
    std::string text;
  };
  const std::string url_path = "/v0/m.bin";
  const Case cases[] = {
      {"HEAD refused", [](const RecordedRequest&) { return FakeReply{.status = 405}; }, false,
       "Other error: Resource not found or inaccessible (status 405 Method Not Allowed): "},
      {"missing", [](const RecordedRequest&) { return FakeReply{.status = 404}; }, false,
       "Other error: Resource not found or inaccessible (status 404 Not Found): "},
      {"GET refused",
       [&](const RecordedRequest& r) { return r.method == "HEAD" ? FakeReply{} : FakeReply{.status = 503}; }, false,
       "Other error: Download failed with status 503 Service Unavailable: "},
      {"resume of a complete file", [&](const RecordedRequest& r) { return test_support::ranged_reply(r, content); },
       true, "Other error: Download failed with status 416 Range Not Satisfiable: "},
      {"unknown code", [](const RecordedRequest&) { return FakeReply{.status = 599}; }, false,
       "Other error: Resource not found or inaccessible (status 599 <unknown status code>): "},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server({}, c.reply);
    const auto to = dir_.path() / "m.bin";
    std::filesystem::remove(to);
    if (c.complete_file) dir_.write_file("m.bin", content);
    ProgressLog progress;
    auto failed = download(server.url(url_path), to, progress);
    ASSERT_FALSE(failed) << c.label;
    EXPECT_EQ(failed.error().to_string(), c.text + server.url(url_path)) << c.label;
    EXPECT_EQ(std::filesystem::exists(to), c.complete_file) << c.label;
  }
}

TEST_F(DownloadTest, BadUrlsFailBeforeTouchingTheDisk) {
  for (const char* url : {"not a url", "ftp://127.0.0.1/m.bin", "http:///m.bin"}) {
    ProgressLog progress;
    auto failed = download(url, dir_.path() / "new/m.bin", progress);
    ASSERT_FALSE(failed) << url;
    EXPECT_EQ(failed.error().kind, FileDownloadError::Kind::HttpError) << url;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "new")) << url;
  }
}

TEST_F(DownloadTest, RedirectsAreFollowedOnTheSameHostOnly) {
  const auto content = content_of(5000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    if (r.target == "/old") return FakeReply{.status = 302, .headers = {{"Location", "/new"}}};
    if (r.target == "/away") return FakeReply{.status = 302, .headers = {{"Location", "http://localhost.example/m"}}};
    if (r.target == "/loop") return FakeReply{.status = 302, .headers = {{"Location", "/loop"}}};
    return test_support::ranged_reply(r, content);
  });
  ProgressLog progress;
  ASSERT_TRUE(download(server.url("/old"), dir_.path() / "a", progress));
  EXPECT_TRUE(dir_.read_file("a") == content);
  EXPECT_EQ(server.requests().back().target, "/new");

  auto away = download(server.url("/away"), dir_.path() / "b", progress);
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().to_string(), "Other error: Resource not found or inaccessible (status 302 Found): " + server.url("/away"));
  const auto before = server.requests().size();
  auto loop = download(server.url("/loop"), dir_.path() / "c", progress);
  ASSERT_FALSE(loop);
  EXPECT_EQ(server.requests().size() - before, 6u);  // the first probe and 5 redirects
}

TEST_F(DownloadTest, ACancelEndsAStalledStreamKeepingWhatArrived) {
  const auto content = content_of(500'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    auto reply = test_support::ranged_reply(r, content, false);
    if (r.method == "GET") reply.stall_after = 200'000;
    return reply;
  });
  ProgressLog progress;
  async::CancelToken cancel;
  std::thread canceller([&] {
    while (progress.last_downloaded() < 200'000) std::this_thread::sleep_for(1ms);
    cancel.cancel();
  });
  auto cancelled = download(server.url("/m.bin"), dir_.path() / "m.bin", progress, cancel);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().to_string(), "Download cancelled");
  EXPECT_TRUE(dir_.read_file("m.bin") == content.substr(0, 200'000));
  EXPECT_EQ(messages(), std::vector<std::string>{"Download cancelled, partial file saved at: " +
                                                 (dir_.path() / "m.bin").string()});
  EXPECT_NE(progress.events().back().kind, Kind::Finished);
}

TEST_F(DownloadTest, AStalledStreamTimesOutAfterSixtySecondsWithoutAByte) {
  const auto content = content_of(300'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    auto reply = test_support::ranged_reply(r, content, false);
    if (r.method == "GET") reply.stall_after = 100'000;
    return reply;
  });
  async::testing::PausedClock paused;
  ProgressLog progress;
  std::atomic<bool> done = false;
  std::thread advancer([&] {
    while (!done && progress.last_downloaded() < 100'000) std::this_thread::sleep_for(1ms);
    // 59 s are not enough; a minute is.
    async::Clock::global().advance(59s);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(done);
    for (int i = 0; i < 400 && !done; ++i) {
      async::Clock::global().advance(1s);
      std::this_thread::sleep_for(10ms);
    }
  });
  auto timed_out = download(server.url("/m.bin"), dir_.path() / "m.bin", progress);
  done = true;
  advancer.join();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().to_string(), "http request timed out: no data within the idle limit");
  EXPECT_TRUE(dir_.read_file("m.bin") == content.substr(0, 100'000));
}

// `max_bytes` bounds the file on every path: a body that never ends, a size announced past it (the
// ranged path fetches no chunk), a partial file already past it (not resumed: fetched from the start).
TEST_F(DownloadTest, TheFileStopsAtItsMostBytes) {
  const std::uint64_t most = 9 * 1024 * 1024;
  const auto content = content_of(most);
  const auto small = content_of(1000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    if (r.target == "/endless" && r.method == "GET") {
      FakeReply endless{.stall_after_pieces = true};
      for (int i = 0; i < 12; ++i) endless.pieces.push_back({std::string(1024 * 1024, 'z')});
      return endless;
    }
    if (r.target == "/announced") return test_support::ranged_reply(r, content + "x");
    return test_support::ranged_reply(r, small);
  });
  const auto run = [&](const std::string& target, const std::filesystem::path& to) {
    ProgressLog progress;
    return runtime_.block_on(file::download_file(server.url(target), to, progress.callback(), std::nullopt,
                                                 {.max_bytes = most}));
  };
  auto endless = run("/endless", dir_.path() / "endless");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().to_string(), "The download is larger than the expected 9437184 bytes");
  EXPECT_LE(std::filesystem::file_size(dir_.path() / "endless"), most);

  auto announced = run("/announced", dir_.path() / "announced");
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().kind, FileDownloadError::Kind::TooLarge);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "announced"));
  for (const auto& r : server.requests()) {
    if (r.target == "/announced") { EXPECT_EQ(r.method, "HEAD"); }
  }

  dir_.write_file("small", content + "left over from something else");
  auto small_file = run("/small", dir_.path() / "small");
  ASSERT_TRUE(small_file) << small_file.error().to_string();
  EXPECT_TRUE(dir_.read_file("small") == small);
  EXPECT_EQ(server.requests().back().header("range"), std::nullopt);
}

TEST(FileHelpers, TailCheckStatusTextsAndCrc) {
  test_support::TempDir dir;
  const auto path = dir.write_file("f", std::string(1000, 'x'));
  EXPECT_TRUE(file::file_tail_readable(path, 1000));
  EXPECT_FALSE(file::file_tail_readable(path, 2000));  // the file ends before the tail
  EXPECT_FALSE(file::file_tail_readable(dir.write_file("empty", ""), 0));
  EXPECT_FALSE(file::file_tail_readable(dir.path() / "missing", 10));
  EXPECT_EQ(file::file_size(path), 1000u);
  EXPECT_FALSE(file::file_size(dir.path() / "missing"));

  EXPECT_EQ(file::status_text(416), "416 Range Not Satisfiable");
  EXPECT_EQ(file::status_text(200), "200 OK");
  EXPECT_EQ(file::status_text(299), "299 <unknown status code>");

  http::ResponseHead head;
  const std::pair<const char*, std::optional<std::uint64_t>> lengths[] = {
      {"123", 123}, {"+7", 7}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}, {"1 2", std::nullopt}};
  for (const auto& [text, expected] : lengths) {
    head.headers = {{"Content-Length", text}};
    EXPECT_EQ(file::detail::header_content_length(head), expected) << text;
  }

  EXPECT_EQ(file::crc32_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(file::compute_file_crc32(dir.write_file("c", "123456789")), 0xCBF43926u);
  const auto big = content_of(200'000);
  EXPECT_EQ(file::compute_file_crc32(dir.write_file("big", big)), file::crc32_of(big));
  EXPECT_FALSE(file::compute_file_crc32(dir.path() / "missing"));
}

}  // namespace
