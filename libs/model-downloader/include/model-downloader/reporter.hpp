#pragma once
// Byte progress of a transfer as whole percentages that only rise: 0 at the start, each new value
// from 1 to 99 once, 99 at the end; never 100 (only the task's `completed` says the model is ready).
#include <atomic>
#include <cmath>
#include <memory>

#include <file/download.hpp>

#include "model-downloader/status.hpp"

namespace model_downloader {

template <class Model>
class DownloadProgressReporter {
 public:
  DownloadProgressReporter(std::shared_ptr<ModelDownloaderRuntime<Model>> runtime, Model model)
      : runtime_(std::move(runtime)), model_(std::move(model)) {}

  void report_file_progress(const file::FileDownloadProgress& event) {
    using Kind = file::FileDownloadProgress::Kind;
    switch (event.kind) {
      case Kind::Started:
        last_percent_->store(0);
        emit(0);
        return;
      case Kind::Progress: {
        if (event.total == 0) return;
        const double share = std::floor(static_cast<double>(event.downloaded) / static_cast<double>(event.total) * 100.0);
        const auto percent = static_cast<std::uint8_t>(std::clamp(share, 0.0, 99.0));
        auto stored = last_percent_->load();
        while (stored < percent) {
          if (last_percent_->compare_exchange_weak(stored, percent)) {
            emit(percent);
            return;
          }
        }
        return;
      }
      case Kind::Finished:
        if (last_percent_->exchange(99) < 99) emit(99);
        return;
    }
  }

  // The callback `download_file` takes; copies share the last percentage.
  file::ProgressCallback callback() const {
    return [reporter = *this](const file::FileDownloadProgress& event) mutable { reporter.report_file_progress(event); };
  }

 private:
  void emit(std::uint8_t percent) { runtime_->emit_progress(model_, DownloadStatus::downloading(percent)); }

  std::shared_ptr<std::atomic<std::uint8_t>> last_percent_ = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::shared_ptr<ModelDownloaderRuntime<Model>> runtime_;
  Model model_;
};

}  // namespace model_downloader
