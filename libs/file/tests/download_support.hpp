#pragma once
// Shared pieces of the download tests: a runtime, a capturing log, files of known content.
#include <gtest/gtest.h>

#include <async/runtime.hpp>
#include <base/log.hpp>
#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>

#include <mutex>

#include "file/download.hpp"

namespace file_test {

// Bytes that differ at every offset modulo a prime, so a misplaced chunk shows.
inline std::string content_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7919) & 0xff);
  return out;
}

// Every progress event, in order.
class ProgressLog {
 public:
  file::ProgressCallback callback() {
    return [this](const file::FileDownloadProgress& p) {
      std::lock_guard lock(mutex_);
      events_.push_back(p);
    };
  }
  std::vector<file::FileDownloadProgress> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::uint64_t last_downloaded() const {
    std::lock_guard lock(mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->kind == file::FileDownloadProgress::Kind::Progress) return it->downloaded;
    }
    return 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<file::FileDownloadProgress> events_;
};

class DownloadTest : public testing::Test {
 protected:
  void SetUp() override { previous_ = base::log::set_subscriber(log_); }
  void TearDown() override { base::log::set_subscriber(previous_); }

  std::expected<void, file::FileDownloadError> download(const std::string& url, const std::filesystem::path& to,
                                                        ProgressLog& progress,
                                                        std::optional<async::CancelToken> cancel = std::nullopt) {
    return runtime_.block_on(file::download_file(url, to, progress.callback(), std::move(cancel)));
  }

  // The messages logged under the file target.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& event : log_->events()) {
      if (event.target != "file") continue;
      for (const auto& field : event.fields) {
        if (field.name == "message") out.push_back(std::get<std::string>(field.value));
      }
    }
    return out;
  }

  static std::vector<std::string> ranges(const test_support::LoopbackHttpServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.method == "GET") out.push_back(r.header("range").value_or(""));
    }
    return out;
  }

  test_support::TempDir dir_;
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 12}};
  std::shared_ptr<base::log::CapturingSubscriber> log_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
};

// What the test files name without qualification.
namespace names {
using namespace std::chrono_literals;
using file::FileDownloadError;
using file::FileDownloadProgress;
using file_test::content_of;
using file_test::DownloadTest;
using file_test::ProgressLog;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using Kind = FileDownloadProgress::Kind;
}  // namespace names

}  // namespace file_test
