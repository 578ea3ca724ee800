#pragma once
// Test actors: a Probe that journals what the framework makes it do, and a Watcher that journals the
// supervision notices it receives (into the same journal when given one, to show ordering).
#include <algorithm>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <actor/actor.hpp>
#include <actor/reply_port.hpp>
#include <actor/spawn.hpp>
#include <async/clock.hpp>
#include <base/panic.hpp>

namespace actor_test {

using namespace std::chrono_literals;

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
  bool contains(const std::string& entry) const {
    auto all = entries();
    return std::find(all.begin(), all.end(), entry) != all.end();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

struct StartRefused {
  std::string to_string() const { return "start refused"; }
};

struct Record {
  std::string entry;
};
struct Fail {};
struct Panic {};
struct Sleep {  // journals "slept" after sleeping on the async clock
  async::Duration duration;
};
struct Echo {
  int value;
  actor::ReplyPort<int> reply;
};
struct DropReply {
  actor::ReplyPort<int> reply;
};
struct ReplyAfter {
  async::Duration delay;
  int value;
  actor::ReplyPort<int> reply;
};
struct TellDeadline {  // replies with the time left until the port's deadline, if it has one
  actor::ReplyPort<std::optional<async::Duration>> reply;
};
using ProbeMsg = std::variant<Record, Fail, Panic, Sleep, Echo, DropReply, ReplyAfter, TellDeadline>;

struct ProbeArgs {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  enum class Start { ok, refuse, panic } start = Start::ok;
};

class Probe : public actor::Actor<ProbeMsg, std::shared_ptr<Journal>, ProbeArgs> {
 public:
  using Self = actor::ActorRef<ProbeMsg>;

  async::Task<actor::Result<std::shared_ptr<Journal>>> on_start(Self, ProbeArgs args) override {
    co_await async::sleep(1ms);  // a start step that waits
    if (args.start == ProbeArgs::Start::refuse) co_return std::unexpected(StartRefused{});
    if (args.start == ProbeArgs::Start::panic) base::panic("boom at start");
    args.journal->add("start");
    co_return args.journal;
  }

  async::Task<actor::Result<>> handle(Self, ProbeMsg message, std::shared_ptr<Journal>& journal) override {
    if (auto* record = std::get_if<Record>(&message)) journal->add(record->entry);
    if (std::holds_alternative<Fail>(message)) co_return std::unexpected(actor::Error("asked to fail"));
    if (std::holds_alternative<Panic>(message)) base::panic("boom");
    if (auto* sleep = std::get_if<Sleep>(&message)) {
      co_await async::sleep(sleep->duration);
      journal->add("slept");
    }
    if (auto* echo = std::get_if<Echo>(&message)) (void)std::move(echo->reply).send(echo->value);
    if (auto* later = std::get_if<ReplyAfter>(&message)) {
      co_await async::sleep(later->delay);
      (void)std::move(later->reply).send(later->value);
    }
    if (auto* tell = std::get_if<TellDeadline>(&message)) {
      std::optional<async::Duration> left;
      if (auto deadline = tell->reply.deadline()) left = *deadline - async::Clock::global().now();
      (void)std::move(tell->reply).send(left);
    }
    co_return actor::Result<>{};  // DropReply: the port dies with the message
  }

  void on_stop_taken(Self, std::shared_ptr<Journal>& journal) override { journal->add("stop taken"); }
  async::Task<actor::Result<>> on_stop(Self, std::shared_ptr<Journal>& journal) override {
    co_await async::sleep(1s);  // a stop step that takes time
    journal->add("stop step");
    co_return actor::Result<>{};
  }
};

// Journals each notice as "<kind> <child name> <reason or error>".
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
    using Kind = actor::SupervisionEvent::Kind;
    std::string kind = event.kind == Kind::started      ? "started"
                       : event.kind == Kind::terminated ? "terminated"
                                                        : "failed";
    std::string entry = kind + " " + event.child.name().value_or("-");
    if (event.reason) entry += " " + *event.reason;
    if (event.error) entry += " " + event.error->to_string();
    journal->add(entry);
    co_return actor::Result<>{};
  }
};

// g++ 12 destroys an aggregate temporary twice when it is built inside a co_await expression, so the
// arguments are assembled here rather than at the call sites.
inline auto spawn_probe(std::optional<std::string> name, std::shared_ptr<Journal> journal = std::make_shared<Journal>(),
                        ProbeArgs::Start start = ProbeArgs::Start::ok) {
  ProbeArgs args;
  args.journal = std::move(journal);
  args.start = start;
  return actor::spawn(std::move(name), Probe{}, std::move(args));
}

inline auto spawn_linked_probe(std::optional<std::string> name, std::shared_ptr<Journal> journal,
                               const actor::ActorCell& supervisor) {
  ProbeArgs args;
  args.journal = std::move(journal);
  return actor::spawn_linked(std::move(name), Probe{}, std::move(args), supervisor);
}

}  // namespace actor_test
