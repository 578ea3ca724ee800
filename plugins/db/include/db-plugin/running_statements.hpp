#pragma once
// The front end's statement calls in flight, by the web-view label that made them, so that a page that
// loads again or a window that is destroyed stops its own statements instead of leaving them to hold
// pooled connections.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db-execute/front_end_policy.hpp"

namespace db_plugin {

class RunningStatements {
 public:
  // Registered from start() until destroyed; its flag is what the call's statements watch.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();
    const std::shared_ptr<db_execute::StopFlag>& stop() const { return stop_; }

   private:
    friend class RunningStatements;
    Ticket(RunningStatements* owner, std::string label, std::shared_ptr<db_execute::StopFlag> stop)
        : owner_(owner), label_(std::move(label)), stop_(std::move(stop)) {}
    RunningStatements* owner_;
    std::string label_;
    std::shared_ptr<db_execute::StopFlag> stop_;
  };

  Ticket start(std::string label);
  // Raises the flag of every call of `label` in flight; how many there were.
  std::size_t stop_all(std::string_view label);
  // The calls of `label` in flight.
  std::size_t count(std::string_view label);

 private:
  void finish(const Ticket& ticket);

  std::mutex mutex_;
  std::multimap<std::string, std::shared_ptr<db_execute::StopFlag>, std::less<>> running_;
};

}  // namespace db_plugin
