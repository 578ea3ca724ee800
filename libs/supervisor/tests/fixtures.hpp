#pragma once
// A Worker child that counts its starts and fails on cue, and a Watcher that journals the notices of the
// actors linked to it (here: a supervisor under test).
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <actor/actor.hpp>
#include <actor/spawn.hpp>
#include <async/clock.hpp>
#include <supervisor/dynamic_supervisor.hpp>

namespace supervisor_test {

using namespace std::chrono_literals;

struct Crash {};
struct Quit {};
using WorkerMsg = std::variant<Crash, Quit>;

class WorkerStats {
 public:
  int add_start() {
    std::lock_guard lock(mutex_);
    starts_.push_back(async::Clock::global().now());
    return static_cast<int>(starts_.size());
  }
  std::vector<async::TimePoint> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int count() const { return static_cast<int>(starts().size()); }

 private:
  mutable std::mutex mutex_;
  std::vector<async::TimePoint> starts_;
};

struct WorkerArgs {
  std::shared_ptr<WorkerStats> stats = std::make_shared<WorkerStats>();
  int failing_starts = 0;            // the first this many starts fail right after starting
  bool refuse_later_starts = false;  // every start after the first fails the spawn
};

class Worker : public actor::Actor<WorkerMsg, bool, WorkerArgs> {
 public:
  using Self = actor::ActorRef<WorkerMsg>;

  async::Task<actor::Result<bool>> on_start(Self, WorkerArgs args) override {
    const int n = args.stats->add_start();
    if (args.refuse_later_starts && n > 1) co_return std::unexpected(actor::Error("refused"));
    co_return n <= args.failing_starts;
  }
  async::Task<actor::Result<>> after_start(Self, bool& fail) override {
    if (fail) co_return std::unexpected(actor::Error("crashed at start"));
    co_return actor::Result<>{};
  }
  async::Task<actor::Result<>> handle(Self self, WorkerMsg message, bool&) override {
    if (std::holds_alternative<Crash>(message)) co_return std::unexpected(actor::Error("crashed"));
    self.stop("quit");
    co_return actor::Result<>{};
  }
};

inline supervisor::ChildSpec worker_spec(std::string id, WorkerArgs args,
                                         supervisor::RestartPolicy policy = supervisor::RestartPolicy::Always) {
  supervisor::ChildSpec spec;
  spec.id = std::move(id);
  spec.restart_policy = policy;
  spec.spawn_fn = supervisor::actor_child_spawn_fn(Worker{}, std::move(args));
  return spec;
}

class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Journals "failed <error>" / "terminated" for each linked actor that ends.
class Watcher : public actor::Actor<std::monostate, std::shared_ptr<Journal>, std::shared_ptr<Journal>> {
 public:
  using Self = actor::ActorRef<std::monostate>;

  async::Task<actor::Result<std::shared_ptr<Journal>>> on_start(Self, std::shared_ptr<Journal> journal) override {
    co_return journal;
  }
  async::Task<actor::Result<>> handle(Self, std::monostate, std::shared_ptr<Journal>&) override {
    co_return actor::Result<>{};
  }
  async::Task<actor::Result<>> handle_supervision(Self, actor::SupervisionEvent event,
                                                  std::shared_ptr<Journal>& journal) override {
    if (event.kind == actor::SupervisionEvent::Kind::failed) journal->add("failed " + event.error->to_string());
    if (event.kind == actor::SupervisionEvent::Kind::terminated) journal->add("terminated");
    co_return actor::Result<>{};
  }
};

// A supervisor under test, linked to a watcher so that its own end can be read from the journal.
struct Watched {
  actor::ActorRef<supervisor::DynamicSupervisorMsg> supervisor;
  std::shared_ptr<Journal> journal;
};

inline async::Task<Watched> spawn_watched(supervisor::DynamicSupervisorOptions options) {
  auto journal = std::make_shared<Journal>();
  auto watcher = co_await actor::spawn(std::nullopt, Watcher{}, journal);
  auto spawned =
      co_await actor::spawn_linked(std::nullopt, supervisor::DynamicSupervisor{}, std::move(options), watcher->actor);
  co_return Watched{spawned->actor, journal};
}

// Waits for the supervisor's end and for its watcher to take the notice; gives the notices.
inline async::Task<std::vector<std::string>> end_of(Watched watched) {
  co_await watched.supervisor.wait();
  co_await async::sleep(1ms);  // on the paused clock: runs everything that is ready first
  co_return watched.journal->entries();
}

// The root supervisor's options.
inline supervisor::DynamicSupervisorOptions root_options() { return {10, 60s, 30s, 50}; }

}  // namespace supervisor_test
