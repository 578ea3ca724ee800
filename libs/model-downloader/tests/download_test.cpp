// The manager and its download tasks against a loopback model host, with a model type of the test's
// own (any URL, any checksum) and a runtime that records every status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include <async/runtime.hpp>
#include <base/log.hpp>
#include <file/crc32.hpp>
#include <file/sha256.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>

#include "model-downloader/manager.hpp"

namespace test_models {

namespace fs = std::filesystem;
using model_downloader::ModelDownloaderError;

// A file model served from wherever the test says.
struct TestModel {
  std::string name;
  std::optional<std::string> url;
  std::optional<std::uint32_t> crc;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;
  bool operator==(const TestModel&) const = default;
};

std::string download_key(const TestModel& m) { return "test:" + m.name; }
std::optional<std::string> download_url(const TestModel& m) { return m.url; }
std::optional<std::uint32_t> download_checksum(const TestModel& m) { return m.crc; }
std::optional<std::uint64_t> download_size(const TestModel& m) { return m.size; }
std::optional<std::string> download_sha256(const TestModel& m) { return m.sha256; }
fs::path download_destination(const TestModel& m, const fs::path& dir) { return dir / "test" / m.name; }
std::expected<bool, ModelDownloaderError> is_downloaded(const TestModel& m, const fs::path& dir) {
  std::error_code ec;
  return fs::exists(download_destination(m, dir), ec);
}
std::expected<void, ModelDownloaderError> finalize_download(const TestModel&, const fs::path&, const fs::path&) {
  return {};
}
std::expected<void, ModelDownloaderError> delete_downloaded(const TestModel& m, const fs::path& dir) {
  std::error_code ec;
  fs::remove(download_destination(m, dir), ec);
  return {};
}
bool download_is_archive(const TestModel&) { return false; }

}  // namespace test_models

namespace model_downloader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_models::TestModel;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

static_assert(DownloadableModel<TestModel>);

class Runtime final : public ModelDownloaderRuntime<TestModel> {
 public:
  explicit Runtime(fs::path dir) : dir_(std::move(dir)) {}
  std::expected<fs::path, ModelDownloaderError> models_dir() override { return dir_; }
  void emit_progress(const TestModel&, DownloadStatus status) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(std::move(status));
    changed_.notify_all();
  }
  std::vector<DownloadStatus> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // The terminal statuses (completed: "completed", failed: its text).
  std::vector<std::string> endings() {
    std::vector<std::string> out;
    for (const auto& s : statuses()) {
      if (s.is_failed()) out.push_back(s.failure());
      else if (!s.is_downloading()) out.push_back("completed");
    }
    return out;
  }
  void wait_for(std::function<bool(const std::vector<DownloadStatus>&)> done) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return done(statuses_); }));
  }
  void wait_for_endings(std::size_t n) {
    wait_for([n](const auto& all) {
      return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const auto& s) { return !s.is_downloading(); })) >= n;
    });
  }
  void wait_for_percent(int p) {
    wait_for([p](const auto& all) {
      return std::any_of(all.begin(), all.end(), [p](const auto& s) { return s.is_downloading() && s.percent() >= p; });
    });
  }

 private:
  fs::path dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DownloadStatus> statuses_;
};

class Downloads : public testing::Test {
 protected:
  void SetUp() override { previous_log_ = base::log::set_subscriber(log_); }
  void TearDown() override { base::log::set_subscriber(previous_log_); }

  template <class T>
  T run(async::Task<T> task) {
    return runtime_.block_on(std::move(task));
  }
  TestModel model(const LoopbackHttpServer& server, std::string_view content, std::string name = "m.bin") {
    return {name, server.url("/v0/" + name), file::crc32_of(content)};
  }
  fs::path destination(const TestModel& m) const { return download_destination(m, dir_.path()); }
  // Waits until the registry no longer holds the model (the task has finished its entry).
  void wait_until_idle(const TestModel& m) {
    for (int i = 0; i < 6000 && run(manager_.is_downloading(m)); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(run(manager_.is_downloading(m)));
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path(), ec)) {
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir_.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 12}};
  std::shared_ptr<Runtime> plugin_ = std::make_shared<Runtime>(dir_.path());
  ModelDownloadManager<TestModel> manager_{plugin_};
  std::shared_ptr<base::log::CapturingSubscriber> log_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_log_;
};

std::string content_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

// The file, but every transfer stops after its first half and stays open.
FakeReply stalls_half_way(const RecordedRequest& r, const std::string& content) {
  auto reply = test_support::ranged_reply(r, content);
  if (r.method == "GET") reply.stall_after = content.size() / 2;
  return reply;
}

TEST_F(Downloads, AVerifiedDownloadIsMovedIntoPlaceAndReportedOnce) {
  const auto content = content_of(3'000'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return test_support::ranged_reply(r, content); });
  const auto m = model(server, content);
  ASSERT_TRUE(run(manager_.start_download(m)));
  plugin_->wait_for_endings(1);
  wait_until_idle(m);
  EXPECT_EQ(plugin_->endings(), std::vector<std::string>{"completed"});
  const auto statuses = plugin_->statuses();
  EXPECT_EQ(statuses.front(), DownloadStatus::downloading(0));
  EXPECT_EQ(statuses[statuses.size() - 2], DownloadStatus::downloading(99));
  for (std::size_t i = 1; i + 1 < statuses.size(); ++i) EXPECT_LT(statuses[i - 1].percent(), statuses[i].percent());
  EXPECT_EQ(files(), std::vector<std::string>{"test/m.bin"});
  EXPECT_TRUE(dir_.read_file("test/m.bin") == content);
  EXPECT_EQ(run(manager_.is_download_complete(m)), true);
}

TEST_F(Downloads, AWrongChecksumLeavesNoFile) {
  const auto content = content_of(100'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return test_support::ranged_reply(r, content); });
  auto m = model(server, content);
  m.crc = *m.crc ^ 1;
  ASSERT_TRUE(run(manager_.start_download(m)));
  plugin_->wait_for_endings(1);
  wait_until_idle(m);
  EXPECT_EQ(plugin_->endings(),
            std::vector<std::string>{"Downloaded file is corrupted (checksum mismatch). Please try again."});
  EXPECT_TRUE(files().empty());
  bool logged = false;
  for (const auto& event : log_->events()) {
    if (event.name != "model_download_checksum_mismatch") continue;
    logged = true;
    EXPECT_EQ(event.target, "model_downloader::download_task");
    EXPECT_EQ(base::log::format_value(event.fields[0].value), std::to_string(file::crc32_of(content)));
    EXPECT_EQ(base::log::format_value(event.fields[1].value), std::to_string(*m.crc));
  }
  EXPECT_TRUE(logged);
}

TEST_F(Downloads, TheCataloguesSha256IsCheckedAfterTheDownload) {
  const auto content = content_of(100'000);
  test_support::TempDir elsewhere;
  const auto digest = file::compute_file_sha256(elsewhere.write_file("content", content));
  ASSERT_TRUE(digest);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return test_support::ranged_reply(r, content); });
  auto right = model(server, content, "right.bin");
  right.sha256 = *digest;
  auto wrong = model(server, content, "wrong.bin");
  wrong.sha256 = std::string(64, '0');
  ASSERT_TRUE(run(manager_.start_download(right)));
  plugin_->wait_for_endings(1);
  wait_until_idle(right);
  ASSERT_TRUE(run(manager_.start_download(wrong)));  // the CRC-32 matches; the SHA-256 does not
  plugin_->wait_for_endings(2);
  wait_until_idle(wrong);
  EXPECT_EQ(plugin_->endings(), (std::vector<std::string>{
                                    "completed", "Downloaded file is corrupted (checksum mismatch). Please try again."}));
  EXPECT_EQ(files(), std::vector<std::string>{"test/right.bin"});
  std::vector<std::string> mismatches;
  for (const auto& event : log_->events()) {
    if (event.name != "model_download_sha256_mismatch") continue;
    for (const auto& field : event.fields) mismatches.push_back(base::log::format_value(field.value));
  }
  EXPECT_EQ(mismatches, (std::vector<std::string>{*digest, std::string(64, '0')}));
}

// The catalogue's size bounds the file: a body that runs past it is stopped at once (it never ends
// by itself here), a size announced past it fetches nothing, and the partial file goes either way.
TEST_F(Downloads, ADownloadPastTheCatalogueSizeIsStoppedAndLeavesNoFile) {
  const auto content = content_of(100'000);
  std::atomic<int> gets = 0;
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    if (r.target == "/v0/announced.bin") {
      return FakeReply{.headers = {{"Content-Length", "100001"}}, .body = r.method == "HEAD" ? "" : content + "x"};
    }
    if (r.target == "/v0/endless.bin" && r.method == "GET") {
      ++gets;
      FakeReply endless{.headers = {{"Content-Type", "application/octet-stream"}}, .stall_after_pieces = true};
      for (int i = 0; i < 8; ++i) endless.pieces.push_back({std::string(64 * 1024, 'z')});
      return endless;
    }
    return test_support::ranged_reply(r, content);
  });
  const std::string stopped = "Download stopped: the file is larger than the expected 100000 bytes.";
  const std::pair<std::string, std::string> cases[] = {
      {"endless.bin", stopped}, {"announced.bin", stopped}, {"exact.bin", "completed"}};
  std::size_t n = 0;
  for (const auto& [name, ending] : cases) {
    auto m = model(server, content, name);
    m.crc = std::nullopt;
    m.size = content.size();
    ASSERT_TRUE(run(manager_.start_download(m)));
    plugin_->wait_for_endings(++n);
    wait_until_idle(m);
    EXPECT_EQ(plugin_->endings().back(), ending) << name;
  }
  EXPECT_EQ(files(), std::vector<std::string>{"test/exact.bin"});
  EXPECT_EQ(gets, 1);
  for (const auto& r : server.requests()) {
    if (r.target == "/v0/announced.bin") { EXPECT_EQ(r.method, "HEAD"); }  // nothing fetched
  }
}

TEST_F(Downloads, TransferFailuresBecomeSentences) {
  // A closed port: nothing listens there.
  std::string closed_url;
  {
    LoopbackHttpServer gone({}, [](const RecordedRequest&) { return FakeReply{}; });
    closed_url = gone.url("/v0/m.bin");
  }
  LoopbackHttpServer refusing({}, [](const RecordedRequest&) { return FakeReply{.status = 404}; });
  const std::pair<TestModel, std::string> cases[] = {
      {{"a.bin", closed_url, 0}, "Could not connect to the download server. Please check your internet connection."},
      {{"b.bin", refusing.url("/v0/b.bin"), 0},
       "Other error: Resource not found or inaccessible (status 404 Not Found): " + refusing.url("/v0/b.bin")},
  };
  std::size_t n = 0;
  for (const auto& [m, sentence] : cases) {
    ASSERT_TRUE(run(manager_.start_download(m)));
    plugin_->wait_for_endings(++n);
    wait_until_idle(m);
    EXPECT_EQ(plugin_->endings().back(), sentence);
  }
  EXPECT_TRUE(files().empty());

  // No address: refused before anything starts, and the id is used up.
  const TestModel no_url{"c.bin", std::nullopt, std::nullopt};
  EXPECT_EQ(run(manager_.start_download(no_url)).error().to_string(), "no download URL available for model: test:c.bin");
  EXPECT_FALSE(run(manager_.is_downloading(no_url)));
  EXPECT_FALSE(run(manager_.cancel_download(no_url)));  // nothing running: false, nothing emitted
  EXPECT_EQ(plugin_->endings().size(), 2u);
}

TEST_F(Downloads, ACancelEndsTheDownloadWithOneStatusAndNoFile) {
  const auto content = content_of(2'000'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return stalls_half_way(r, content); });
  const auto m = model(server, content);
  ASSERT_TRUE(run(manager_.start_download(m)));
  plugin_->wait_for_percent(49);
  EXPECT_TRUE(run(manager_.is_downloading(m)));
  EXPECT_TRUE(run(manager_.cancel_download(m)));
  EXPECT_EQ(plugin_->endings(), std::vector<std::string>{"Download cancelled"});
  EXPECT_FALSE(run(manager_.is_downloading(m)));
  EXPECT_TRUE(files().empty());
}

TEST_F(Downloads, ASecondStartReplacesTheFirstWithoutAStatusForIt) {
  const auto content = content_of(2'000'000);
  std::atomic<int> gets = 0;
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) {
    auto reply = test_support::ranged_reply(r, content);
    if (r.method == "GET" && gets++ == 0) reply.stall_after = 1'000'000;  // only the first transfer stalls
    return reply;
  });
  const auto m = model(server, content);
  ASSERT_TRUE(run(manager_.start_download(m)));
  plugin_->wait_for_percent(49);
  ASSERT_TRUE(run(manager_.start_download(m)));  // returns once the first task has ended
  plugin_->wait_for_endings(1);
  wait_until_idle(m);
  EXPECT_EQ(plugin_->endings(), std::vector<std::string>{"completed"});
  EXPECT_EQ(files(), std::vector<std::string>{"test/m.bin"});
  EXPECT_TRUE(dir_.read_file("test/m.bin") == content);
}

TEST_F(Downloads, DeletingDuringADownloadCancelsItFirst) {
  const auto content = content_of(2'000'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return stalls_half_way(r, content); });
  const auto m = model(server, content);
  dir_.write_file("test/m.bin", content);  // an earlier, complete copy
  ASSERT_TRUE(run(manager_.start_download(m)));
  plugin_->wait_for_percent(49);
  ASSERT_TRUE(run(manager_.delete_downloaded(m)));
  EXPECT_FALSE(run(manager_.is_downloading(m)));
  EXPECT_EQ(plugin_->endings(), std::vector<std::string>{"Download cancelled"});
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(run(manager_.delete_downloaded(m)).error().to_string(), "model not downloaded: test:m.bin");
}

TEST_F(Downloads, StalePartialFilesOfTheDestinationGoWhenADownloadStarts) {
  const auto content = content_of(10'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return test_support::ranged_reply(r, content); });
  const auto m = model(server, content);
  dir_.write_file("test/m.bin.part-7", "old");
  dir_.write_file("test/m.bin.part-99", "older");
  dir_.write_file("test/other.bin.part-3", "another model's");
  ASSERT_TRUE(run(manager_.start_download(m)));
  plugin_->wait_for_endings(1);
  wait_until_idle(m);
  EXPECT_EQ(files(), (std::vector<std::string>{"test/m.bin", "test/other.bin.part-3"}));
}

// While it runs, no file of this process may grow past 64 KiB and SIGXFSZ is ignored, so a write
// fails with EFBIG as on a full disk. (A forked child of this threaded process could hang on a lock
// another thread held at the fork, so the limit is set here and put back afterwards.)
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit{std::min<rlim_t>(bytes, previous_.rlim_max), previous_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previous_handler_ = SIG_DFL;
};

TEST_F(Downloads, AFullDiskFailsTheDownloadAndPromotesNothing) {
  const auto content = content_of(200'000);
  LoopbackHttpServer server({}, [&](const RecordedRequest& r) { return test_support::ranged_reply(r, content); });
  const auto m = model(server, content);
  {
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(run(manager_.start_download(m)));
    plugin_->wait_for_endings(1);
    wait_until_idle(m);
  }
  EXPECT_EQ(plugin_->endings(), std::vector<std::string>{"File system error: File too large"});
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace model_downloader
