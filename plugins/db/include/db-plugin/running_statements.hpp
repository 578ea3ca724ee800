#pragma once
// The front end's statement calls in flight, by the web-view label that made them, so that a page that
// loads again or a window that is destroyed stops its own reads instead of leaving them to hold pooled
// connections, and so that the calls of the page that follows run only once the calls left running
// before it have ended: a page reads what the page before it wrote as it went away.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "async/core.hpp"
#include "async/watch.hpp"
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
    // Ends once every call that was running when this label's page last loaded (or its window was
    // destroyed) has ended; at once when there were none.
    async::Task<void> earlier_calls_ended() const;

   private:
    friend class RunningStatements;
    Ticket(RunningStatements* owner, std::string label, std::shared_ptr<db_execute::StopFlag> stop,
           async::WatchSender<bool> running, std::vector<async::WatchReceiver<bool>> earlier)
        : owner_(owner),
          label_(std::move(label)),
          stop_(std::move(stop)),
          running_(std::move(running)),
          earlier_(std::move(earlier)) {}
    RunningStatements* owner_;
    std::string label_;
    std::shared_ptr<db_execute::StopFlag> stop_;
    // Dropped with the ticket: the receivers handed to later calls then see the call ended.
    async::WatchSender<bool> running_;
    std::vector<async::WatchReceiver<bool>> earlier_;
  };

  Ticket start(std::string label);
  // Raises the flag of every call of `label` in flight, and makes the calls started from now on wait
  // for them; how many there were.
  std::size_t stop_all(std::string_view label);
  // The calls of `label` in flight.
  std::size_t count(std::string_view label);

 private:
  struct Running {
    std::shared_ptr<db_execute::StopFlag> stop;
    async::WatchReceiver<bool> ended;
  };

  void finish(const Ticket& ticket);

  std::mutex mutex_;
  std::multimap<std::string, Running, std::less<>> running_;
  // By label: the calls in flight at its last stop_all that are still running.
  std::map<std::string, std::vector<Running>, std::less<>> earlier_;
};

}  // namespace db_plugin
