#pragma once
// A ListenerRuntime that keeps every event it is handed, for tests and for driving the actor tree
// without the live capture runtime. Its base directory is fixed at construction (or fails with the
// given text).
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "listener-core/session/types.hpp"

namespace listener_core {

class RecordingRuntime : public ListenerRuntime {
 public:
  explicit RecordingRuntime(std::expected<std::filesystem::path, std::string> base_dir)
      : base_dir_(std::move(base_dir)) {}

  std::expected<std::filesystem::path, std::string> runtime_base_dir() const override;
  void runtime_emit_lifecycle(SessionLifecycleEvent event) override;
  void runtime_emit_progress(ProgressEvent event) override;
  void runtime_emit_error(SessionErrorEvent event) override;
  void runtime_emit_data(DataEvent event) override;

  void set_base_dir(std::expected<std::filesystem::path, std::string> base_dir);

  std::vector<SessionLifecycleEvent> lifecycle() const;
  std::vector<ProgressEvent> progress() const;
  std::vector<SessionErrorEvent> errors() const;
  std::vector<DataEvent> data() const;
  // The error texts alone, in order.
  std::vector<std::string> error_texts() const;

 private:
  mutable std::mutex mutex_;
  std::expected<std::filesystem::path, std::string> base_dir_;
  std::vector<SessionLifecycleEvent> lifecycle_;
  std::vector<ProgressEvent> progress_;
  std::vector<SessionErrorEvent> errors_;
  std::vector<DataEvent> data_;
};

}  // namespace listener_core
