// The pieces around a download: registry, progress percentages, statuses, errors, joins.
#include <gtest/gtest.h>

#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <async/clock.hpp>
#include <base/log.hpp>
#include <json/write.hpp>

#include "model-downloader/download_task.hpp"
#include "model-downloader/reporter.hpp"
#include "model-downloader/registry.hpp"
#include "model-downloader/task_join.hpp"

namespace model_downloader {
namespace {

using namespace std::chrono_literals;

TEST(DownloadsRegistry, OneEntryPerKeyAndFinishOnlyWithItsOwnId) {
  async::testing::run_paused([]() -> async::Task<void> {
    DownloadsRegistry registry;
    // Entries named before each await (g++ 12 and aggregates in a co_await expression).
    DownloadEntry first{.temp_path = "a.part-1", .id = 1};
    DownloadEntry second{.temp_path = "a.part-2", .id = 2};
    DownloadEntry third{.id = 3};
    EXPECT_FALSE(co_await registry.start("llm:a", std::move(first)));
    auto previous = co_await registry.start("llm:a", std::move(second));
    EXPECT_EQ(previous ? previous->id : 0u, 1u);
    co_await registry.finish("llm:a", 1);  // the replaced download
    EXPECT_TRUE(co_await registry.contains("llm:a"));
    co_await registry.finish("llm:a", 2);
    EXPECT_FALSE(co_await registry.contains("llm:a"));

    EXPECT_FALSE(co_await registry.remove("llm:missing"));
    (void)co_await registry.start("llm:b", std::move(third));
    auto removed = co_await registry.remove("llm:b");
    EXPECT_EQ(removed ? removed->id : 0u, 3u);
    co_await registry.finish("llm:b", 3);  // after the remove: nothing
    EXPECT_FALSE(co_await registry.contains("llm:b"));
  }());
}

struct Recorded {
  std::string model;
  DownloadStatus status;
};

class RecordingRuntime final : public ModelDownloaderRuntime<std::string> {
 public:
  std::expected<std::filesystem::path, ModelDownloaderError> models_dir() override { return "/m"; }
  void emit_progress(const std::string& model, DownloadStatus status) override {
    std::lock_guard lock(mutex);
    statuses.push_back({model, std::move(status)});
  }
  std::vector<int> percents() {
    std::lock_guard lock(mutex);
    std::vector<int> out;
    for (const auto& r : statuses) out.push_back(r.status.is_downloading() ? r.status.percent() : -1);
    return out;
  }
  std::mutex mutex;
  std::vector<Recorded> statuses;
};

TEST(ProgressReporter, WholePercentagesThatOnlyRiseAndStopAt99) {
  using P = file::FileDownloadProgress;
  using K = P::Kind;
  struct Case {
    const char* label;
    std::vector<P> events;
    std::vector<int> percents;
  };
  const Case cases[] = {
      {"a whole transfer", {{K::Started}, {K::Progress, 1, 200}, {K::Progress, 3, 200}, {K::Progress, 3, 200},
                            {K::Progress, 150, 200}, {K::Progress, 100, 200}, {K::Progress, 200, 200}, {K::Finished}},
       {0, 1, 75, 99}},
      {"total 0 ignored", {{K::Started}, {K::Progress, 5, 0}, {K::Finished}}, {0, 99}},
      {"unknown total: straight to 99", {{K::Started}, {K::Progress, 10, 10}, {K::Progress, 20, 20}, {K::Finished}}, {0, 99}},
      {"over the total", {{K::Progress, 300, 200}}, {99}},
      {"resumed half way", {{K::Started}, {K::Progress, 1'000'001, 2'000'000}}, {0, 50}},
      {"nothing left to fetch", {{K::Finished}}, {99}},
  };
  for (const auto& c : cases) {
    auto runtime = std::make_shared<RecordingRuntime>();
    DownloadProgressReporter<std::string> reporter(runtime, "m");
    auto callback = reporter.callback();
    for (const auto& event : c.events) callback(event);
    EXPECT_EQ(runtime->percents(), c.percents) << c.label;
  }
}

TEST(DownloadStatus, JsonFormsAndErrorTexts) {
  EXPECT_EQ(json::to_text(DownloadStatus::downloading(7)), R"({"downloading":7})");
  EXPECT_EQ(json::to_text(DownloadStatus::completed()), R"("completed")");
  EXPECT_EQ(json::to_text(DownloadStatus::failed("a \"b\"\nc")), R"({"failed":"a \"b\"\nc"})");

  using Kind = ModelDownloaderError::Kind;
  const std::pair<ModelDownloaderError, std::string> texts[] = {
      {ModelDownloaderError::of(Kind::ModelNotDownloaded, "llm:llm.gguf"), "model not downloaded: llm:llm.gguf"},
      {ModelDownloaderError::from_download(file::FileDownloadError::cancelled()), "download failed: Download cancelled"},
      {ModelDownloaderError::from_io(std::make_error_code(std::errc::permission_denied)), "io error: Permission denied"},
      {ModelDownloaderError::of(Kind::Zip, "bad"), "zip error: bad"},
      {ModelDownloaderError::of(Kind::OperationFailed, "x"), "operation failed: x"},
      {ModelDownloaderError::of(Kind::FinalizeFailed, "Tar file not found"), "finalize failed: Tar file not found"},
      {ModelDownloaderError::of(Kind::NoDownloadUrl, "sorvel:sorvel-omnilingual"),
       "no download URL available for model: sorvel:sorvel-omnilingual"},
      {ModelDownloaderError::of(Kind::DeleteFailed, "x"), "delete failed: x"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(error.to_string(), text);

  EXPECT_EQ(download_temp_path("/m/llm/model.bin", 7), std::filesystem::path("/m/llm/model.bin.part-7"));
  EXPECT_EQ(download_temp_path("/m/llm/", 2), std::filesystem::path("/m/llm/download.part-2"));
}

TEST(DownloadErrorMessages, OneSentencePerKind) {
  using E = file::FileDownloadError;
  const std::pair<E, std::optional<std::string>> cases[] = {
      {E::from_http({http::Error::Kind::timeout, "no data"}),
       "Download timed out. Please check your internet connection and try again."},
      {E::from_http({http::Error::Kind::connect, "refused"}),
       "Could not connect to the download server. Please check your internet connection."},
      {E::from_http({http::Error::Kind::transport, "reset"}), "Network error: http transport error: reset"},
      {E::from_io(std::make_error_code(std::errc::file_too_large)), "File system error: File too large"},
      {E::other("Server didn't return partial content (status: 200 OK)"),
       "Other error: Server didn't return partial content (status: 200 OK)"},
      {E::cancelled(), std::nullopt},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(download_error_message(error), message) << error.to_string();
}

TEST(TaskJoin, WarnsOnceWhenSlowAndLogsAnAbnormalEnd) {
  auto log = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(log);
  async::testing::run_paused([]() -> async::Task<void> {
    auto quick = async::spawn([]() -> async::Task<bool> {
      co_await async::sleep(2s);
      co_return true;
    }());
    const auto start = async::Clock::global().now();
    EXPECT_EQ(co_await join_download_task(std::move(quick), "cancel_download", 5s), true);
    EXPECT_EQ(async::Clock::global().now() - start, 2s);

    auto slow = async::spawn([]() -> async::Task<bool> {
      co_await async::sleep(7s);
      co_return false;
    }());
    EXPECT_EQ(co_await join_download_task(std::move(slow), "replace_existing_download", 5s), false);
    EXPECT_EQ(async::Clock::global().now() - start, 9s);

    auto panics = async::spawn([]() -> async::Task<bool> {
      throw std::runtime_error("boom");
      co_return true;
    }());
    EXPECT_EQ(co_await join_download_task(std::move(panics), "cancel_download", 5s), std::nullopt);
  }());
  base::log::set_subscriber(previous);
  std::vector<std::string> seen;
  for (const auto& event : log->events()) {
    if (event.target != "model_downloader::task_join") continue;
    std::string line = event.name;
    for (const auto& field : event.fields) line += " " + field.name + "=" + base::log::format_value(field.value);
    seen.push_back(line);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "model_download_task_join_slow context=replace_existing_download corvane.timeout_s=5");
  EXPECT_EQ(seen[1].rfind("model_download_task_join_failed context=cancel_download error=", 0), 0u) << seen[1];
  EXPECT_NE(seen[1].find("boom"), std::string::npos) << seen[1];
}

}  // namespace
}  // namespace model_downloader
