#include "tracing/log_file_output.hpp"

#include <storage/private_files.hpp>

#include "tracing/redacting_writer.hpp"
#include "tracing/rotating_log_writer.hpp"

#include <vector>

namespace tracing {

LogFileOutput::LogFileOutput(std::unique_ptr<ByteWriter> writer, std::size_t max_queued)
    : writer_(std::move(writer)), max_queued_(max_queued), thread_([this] { run(); }) {}

LogFileOutput::~LogFileOutput() { shutdown(); }

void LogFileOutput::push(std::string_view record) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (waiting_.load(std::memory_order_relaxed) >= max_queued_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue_.emplace_back(record);
    waiting_.fetch_add(1, std::memory_order_relaxed);
    ++pushed_seq_;
    wake = writer_idle_;
    writer_idle_ = false;
  }
  if (wake) wake_writer_.notify_one();
}

void LogFileOutput::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = pushed_seq_;
  written_cv_.wait(lock, [&] { return written_seq_ >= target; });
}

void LogFileOutput::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_writer_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  written_cv_.notify_all();
}

void LogFileOutput::run() {
  std::vector<std::string> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      writer_idle_ = true;
      wake_writer_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      continue;
    }
    batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    lock.unlock();
    for (const std::string& record : batch) {
      (void)writer_->write(record);  // the writer keeps a failed line and retries it with the next
      waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    lock.lock();
    if (queue_.empty()) {
      lock.unlock();
      (void)writer_->flush();
      lock.lock();
    }
    written_seq_ += batch.size();
    batch.clear();
    written_cv_.notify_all();
  }
  lock.unlock();
  (void)writer_->flush();
}

std::expected<OpenedLogFile, IoError> open_log_file_output(const std::filesystem::path& logs_dir,
                                                           std::optional<std::string> home) {
  (void)delete_rolled_log_files(logs_dir);
  const std::filesystem::path path = logs_dir / LOG_FILE_NAME;
  if (auto ec = storage::create_private_directories(path.parent_path())) return std::unexpected(IoError{ec, ec.message()});
  auto file = std::make_unique<RotatingLogWriter>(path);
  if (auto opened = file->reopen(); !opened) return std::unexpected(std::move(opened.error()));
  auto output = std::make_shared<LogFileOutput>(std::make_unique<RedactingWriter>(std::move(file), std::move(home)));
  return OpenedLogFile{output, LogFileGuard(output)};
}

}  // namespace tracing
