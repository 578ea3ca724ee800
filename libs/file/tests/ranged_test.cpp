// The ranged parallel transfer against a loopback host that answers byte ranges.
#include <atomic>
#include <set>
#include <thread>

#include "download_support.hpp"
#include "transfer.hpp"

namespace {

using namespace file_test::names;
constexpr std::uint64_t kMiB = 1024 * 1024;

std::string range_of(std::uint64_t s, std::uint64_t e) { return "bytes=" + std::to_string(s) + "-" + std::to_string(e); }

TEST(ChunkPlan, AShareOfEightBetweenOneAndEightMiB) {
  const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> plans[] = {
      {10'000'000, 1'250'000, 8}, {100'000'000, 8'388'608, 12}, {8'000'000, 1'048'576, 8}, {8'388'609, 1'048'576, 9}};
  for (const auto& [remaining, size, count] : plans) {
    const auto chunk = file::detail::chunk_size_for(remaining);
    EXPECT_EQ(chunk, size) << remaining;
    EXPECT_EQ((remaining + chunk - 1) / chunk, count) << remaining;
  }
}

TEST_F(DownloadTest, LargeResourcesArriveInRangesWrittenInOrderWhateverOrderTheyEnd) {
  const auto content = content_of(10'000'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    auto reply = test_support::ranged_reply(r, content);
    // Early chunks answer last.
    if (r.method == "GET" && r.header("range") == range_of(0, 1'249'999)) reply.delay = 300ms;
    if (r.method == "GET" && r.header("range") == range_of(1'250'000, 2'499'999)) reply.delay = 150ms;
    return reply;
  });
  ProgressLog progress;
  auto done = download(server.url("/m.gguf"), dir_.path() / "m.gguf", progress);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_TRUE(dir_.read_file("m.gguf") == content);
  const auto asked = ranges(server);
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), 8u);
  EXPECT_EQ(asked.size(), 8u);
  EXPECT_TRUE(std::find(asked.begin(), asked.end(), range_of(8'750'000, 9'999'999)) != asked.end());
  const auto events = progress.events();
  EXPECT_EQ(events.front().kind, Kind::Started);
  EXPECT_EQ(events.back().kind, Kind::Finished);
  EXPECT_EQ(events[events.size() - 2].downloaded, content.size());

  // Exactly 8 MiB, or a server that does not say "bytes" exactly, gets one stream.
  const auto eight = content_of(8 * kMiB);
  for (const char* accept : {"bytes", "Bytes", "none"}) {
    const bool large = std::string_view(accept) != "bytes";
    const auto& body = large ? content : eight;
    LoopbackHttpServer single({}, [&](const RecordedRequest&) {
      FakeReply reply{.headers = {{"Accept-Ranges", accept}}, .body = body};
      return reply;
    });
    std::filesystem::remove(dir_.path() / "s");
    auto done_single = download(single.url("/s"), dir_.path() / "s", progress);
    ASSERT_TRUE(done_single) << accept << ": " << done_single.error().to_string();
    EXPECT_EQ(ranges(single), std::vector<std::string>{""}) << accept;
  }
}

TEST_F(DownloadTest, AResumeStartsAtTheLastWholeMiB) {
  const auto content = content_of(10'000'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return test_support::ranged_reply(r, content); });
  dir_.write_file("m.gguf", content.substr(0, 5'000'000));
  ProgressLog progress;
  ASSERT_TRUE(download(server.url("/m.gguf"), dir_.path() / "m.gguf", progress));
  EXPECT_TRUE(dir_.read_file("m.gguf") == content);
  const auto asked = ranges(server);
  // 5,805,696 bytes left: six chunks of 1 MiB from 4,194,304.
  EXPECT_EQ(asked.size(), 6u);
  EXPECT_TRUE(std::find(asked.begin(), asked.end(), range_of(4'194'304, 4'194'304 + kMiB - 1)) != asked.end());
  EXPECT_EQ(messages(), std::vector<std::string>{"Truncated file from 5000000 to 4194304 bytes"});
}

TEST_F(DownloadTest, AnEmptyOrCompletePartialFile) {
  const auto content = content_of(9 * kMiB);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return test_support::ranged_reply(r, content); });
  dir_.write_file("empty", "");
  ProgressLog progress;
  ASSERT_TRUE(download(server.url("/m"), dir_.path() / "empty", progress));
  EXPECT_TRUE(dir_.read_file("empty") == content);
  EXPECT_EQ(messages(), std::vector<std::string>{"Existing file appears corrupted, starting fresh download"});

  // Aligned at or past the remote length: done at once, the file as it is.
  const std::string longer = content + std::string(kMiB, 'x');
  dir_.write_file("long", longer);
  const auto before = server.requests().size();
  ProgressLog at_once;
  ASSERT_TRUE(download(server.url("/m"), dir_.path() / "long", at_once));
  EXPECT_EQ(at_once.events(), std::vector<FileDownloadProgress>{{Kind::Finished}});
  EXPECT_EQ(server.requests().size() - before, 1u);  // the HEAD only
  EXPECT_TRUE(dir_.read_file("long") == longer);
}

TEST_F(DownloadTest, AChunkAnsweredWithoutPartialContentFailsTheTransfer) {
  const auto content = content_of(9 * kMiB);
  for (unsigned status : {200u, 500u}) {
    LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
      if (r.method == "HEAD") return test_support::ranged_reply(r, content);
      return FakeReply{.status = status, .body = "x"};
    });
    std::filesystem::remove(dir_.path() / "m");
    ProgressLog progress;
    auto failed = download(server.url("/m"), dir_.path() / "m", progress);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Other error: Server didn't return partial content (status: " +
                                              file::status_text(status) + ")");
  }
}

TEST_F(DownloadTest, AShortOrCutChunkFailsAfterTheInOrderDataIsWritten) {
  const auto content = content_of(8 * kMiB + 1);  // chunks of 1 MiB
  for (bool cut : {false, true}) {
    LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
      auto reply = test_support::ranged_reply(r, content);
      if (r.method == "GET" && r.header("range") == range_of(kMiB, 2 * kMiB - 1)) {
        reply.delay = 200ms;  // the first chunk is written by then
        if (cut) reply.cut_after = 1000;
        else reply.body.resize(1000);  // a 206 announcing less than the range
      }
      return reply;
    });
    std::filesystem::remove(dir_.path() / "m");
    ProgressLog progress;
    auto failed = download(server.url("/m"), dir_.path() / "m", progress);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FileDownloadError::Kind::HttpError) << failed.error().to_string();
    const auto kept = dir_.read_file("m");
    EXPECT_TRUE(kept.substr(0, kMiB) == content.substr(0, kMiB)) << cut;
  }
}

TEST_F(DownloadTest, EightStalledChunksHoldTheQueueAndACancelEndsThemAtOnce) {
  const auto content = content_of(100'000'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    auto reply = test_support::ranged_reply(r, content);
    if (r.method != "GET") return reply;
    // The first chunk arrives whole, the second in part, the others not at all.
    if (r.header("range") == range_of(0, 8 * kMiB - 1)) return reply;
    if (r.header("range") == range_of(8 * kMiB, 16 * kMiB - 1)) reply.stall_after = 5000;
    else reply.stall = true;
    return reply;
  });
  ProgressLog progress;
  async::CancelToken cancel;
  std::thread canceller([&] {
    while (progress.last_downloaded() < 8 * kMiB + 5000) std::this_thread::sleep_for(1ms);
    // The first chunk finished and one more was queued: nine, and eight of them in flight.
    while (ranges(server).size() < 9) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    cancel.cancel();
  });
  auto cancelled = download(server.url("/m"), dir_.path() / "m", progress, cancel);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, FileDownloadError::Kind::Cancelled);
  EXPECT_EQ(ranges(server).size(), 9u);
  // The in-order prefix: the first chunk and what arrived of the second.
  EXPECT_TRUE(dir_.read_file("m") == content.substr(0, 8 * kMiB + 5000));
  EXPECT_EQ(messages(), std::vector<std::string>{"Download cancelled, partial file saved at: " +
                                                 (dir_.path() / "m").string()});
}

TEST_F(DownloadTest, AStalledFirstChunkStopsTheQueueOnce64MiBWait) {
  const std::uint64_t total = 16 * 8 * kMiB;  // sixteen chunks of 8 MiB
  const auto content = content_of(total);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    auto reply = test_support::ranged_reply(r, content);
    if (r.method == "GET" && r.header("range") == range_of(0, 8 * kMiB - 1)) reply.stall = true;
    return reply;
  });
  ProgressLog progress;
  async::CancelToken cancel;
  std::thread canceller([&] {
    // Chunks 1 to 14 arrive: 8 of them fill the 64 MiB, the 6 already in flight end too.
    while (progress.last_downloaded() < 14 * 8 * kMiB) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    cancel.cancel();
  });
  auto cancelled = download(server.url("/m"), dir_.path() / "m", progress, cancel);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, FileDownloadError::Kind::Cancelled);
  const auto asked = ranges(server);
  EXPECT_EQ(asked.size(), 15u);
  EXPECT_TRUE(std::find(asked.begin(), asked.end(), range_of(15 * 8 * kMiB, total - 1)) == asked.end());
  EXPECT_EQ(file::file_size(dir_.path() / "m"), 0u);  // nothing in order yet
}

}  // namespace
