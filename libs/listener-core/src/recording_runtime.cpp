#include "listener-core/session/recording_runtime.hpp"

namespace listener_core {

std::expected<std::filesystem::path, std::string> RecordingRuntime::runtime_base_dir() const {
  std::lock_guard lock(mutex_);
  return base_dir_;
}

void RecordingRuntime::set_base_dir(std::expected<std::filesystem::path, std::string> base_dir) {
  std::lock_guard lock(mutex_);
  base_dir_ = std::move(base_dir);
}

void RecordingRuntime::runtime_emit_lifecycle(SessionLifecycleEvent event) {
  std::lock_guard lock(mutex_);
  lifecycle_.push_back(std::move(event));
}
void RecordingRuntime::runtime_emit_progress(ProgressEvent event) {
  std::lock_guard lock(mutex_);
  progress_.push_back(std::move(event));
}
void RecordingRuntime::runtime_emit_error(SessionErrorEvent event) {
  std::lock_guard lock(mutex_);
  errors_.push_back(std::move(event));
}
void RecordingRuntime::runtime_emit_data(DataEvent event) {
  std::lock_guard lock(mutex_);
  data_.push_back(std::move(event));
}

std::vector<SessionLifecycleEvent> RecordingRuntime::lifecycle() const {
  std::lock_guard lock(mutex_);
  return lifecycle_;
}
std::vector<ProgressEvent> RecordingRuntime::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}
std::vector<SessionErrorEvent> RecordingRuntime::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}
std::vector<DataEvent> RecordingRuntime::data() const {
  std::lock_guard lock(mutex_);
  return data_;
}
std::vector<std::string> RecordingRuntime::error_texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& event : errors_) out.push_back(std::get<AudioError>(event).error);
  return out;
}

}  // namespace listener_core
