#include "async/task.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.hpp"
#include "base/panic.hpp"

namespace async {

std::string JoinError::to_string() const {
  if (kind == Kind::cancelled) return "task was cancelled";
  return "task panicked: " + message;
}

namespace detail {

TaskRegistry::TaskRegistry(boost::asio::execution_context& context) : service(context) {}

bool TaskRegistry::add(const std::shared_ptr<TaskBase>& task) {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  tasks_.emplace(task.get(), task);
  return true;
}

void TaskRegistry::remove(TaskBase& task) {
  std::shared_ptr<TaskBase> removed;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto found = tasks_.find(&task);
  if (found == tasks_.end()) return;
  removed = std::move(found->second);
  tasks_.erase(found);
  if (tasks_.empty()) emptied_.notify_all();
}

void TaskRegistry::cancel_all() {
  std::vector<std::shared_ptr<TaskBase>> tasks;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& [key, task] : tasks_) tasks.push_back(task);
  }
  for (const auto& task : tasks) task->cancel();
}

void TaskRegistry::release_all() {
  std::vector<std::shared_ptr<TaskBase>> tasks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, task] : tasks_) tasks.push_back(task);
  }
  for (const auto& task : tasks) task->release_runtime();
}

bool TaskRegistry::wait_empty_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_for(lock, limit, [&] { return tasks_.empty(); });
}

std::size_t TaskRegistry::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

TaskRegistry& task_registry(const Executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return boost::asio::use_service<TaskRegistry>(context);
}

bool is_operation_aborted(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

JoinError join_error_from(const std::exception_ptr& error, bool cancel_requested) {
  if (!error || (cancel_requested && is_operation_aborted(error))) return {JoinError::Kind::cancelled, {}};
  auto message = base::describe_exception(error);
  base::log::error("async", "task_panicked", {{"message", message}});
  return {JoinError::Kind::panicked, std::move(message)};
}

}  // namespace detail
}  // namespace async
