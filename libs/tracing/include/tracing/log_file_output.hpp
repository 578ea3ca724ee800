#pragma once
// The file output of the log: records are queued without waiting and written by one thread through
// a ByteWriter (in the application: a RedactingWriter over the RotatingLogWriter of app.log). When
// LOG_QUEUE_MAX_LINES records wait, new ones are dropped and counted instead of slowing the caller.
#include "tracing/byte_writer.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tracing {

inline constexpr std::size_t LOG_QUEUE_MAX_LINES = 128'000;

class LogFileOutput {
 public:
  explicit LogFileOutput(std::unique_ptr<ByteWriter> writer, std::size_t max_queued = LOG_QUEUE_MAX_LINES);
  ~LogFileOutput();  // shutdown()
  LogFileOutput(const LogFileOutput&) = delete;
  LogFileOutput& operator=(const LogFileOutput&) = delete;

  // Copies the record into the queue; drops it when the queue is full or the output is shut down.
  void push(std::string_view record);
  // Waits until every record pushed before the call has been written and the writer flushed.
  void flush();
  // Writes what is queued, flushes, and stops the writer thread. Later records are dropped.
  void shutdown();

  // Records dropped because the queue was full.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void run();

  std::unique_ptr<ByteWriter> writer_;  // used by the writer thread only
  const std::size_t max_queued_;

  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable written_cv_;
  std::deque<std::string> queue_;
  std::atomic<std::size_t> waiting_{0};  // queued plus taken by the writer and not yet written
  std::uint64_t pushed_seq_ = 0;         // records accepted so far
  std::uint64_t written_seq_ = 0;        // records written (and flushed) so far
  bool writer_idle_ = false;
  bool stopping_ = false;
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

// Keeps the file output alive for the run; releasing it writes what is queued and stops the thread.
class LogFileGuard {
 public:
  explicit LogFileGuard(std::shared_ptr<LogFileOutput> output) : output_(std::move(output)) {}
  ~LogFileGuard() {
    if (output_) output_->shutdown();
  }
  LogFileGuard(LogFileGuard&&) noexcept = default;
  LogFileGuard& operator=(LogFileGuard&&) noexcept = default;

 private:
  std::shared_ptr<LogFileOutput> output_;
};

struct OpenedLogFile {
  std::shared_ptr<LogFileOutput> output;  // handed to the subscriber
  LogFileGuard guard;                     // kept for the rest of the run
};

// Deletes the older rolling layout's files from `logs_dir`, opens app.log there (creating the
// directory) and starts the writer thread over a RedactingWriter on it. `home` is the folder the
// redaction replaces by "[HOME]". Fails with the error that prevented opening app.log.
std::expected<OpenedLogFile, IoError> open_log_file_output(const std::filesystem::path& logs_dir,
                                                           std::optional<std::string> home);

}  // namespace tracing
