#pragma once
// Scripted children for the supervision tests: every spawn, message and stop is written to a journal
// with the time it happened on the (paused) clock.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <actor/actor.hpp>
#include <actor/spawn.hpp>
#include <async/clock.hpp>
#include <base/log.hpp>

#include "listener-core/session/children.hpp"
#include "listener-core/source/source.hpp"

namespace listener_core::testing {

using namespace std::chrono_literals;

struct FakeWorld {
  mutable std::mutex mutex;
  std::vector<std::string> journal;
  std::vector<async::TimePoint> journal_times;  // when each entry was written
  std::map<std::string, int> start_failures;           // label -> how many next starts fail
  std::map<std::string, async::Duration> stop_delays;  // label -> time its stop step takes
  std::map<std::string, std::vector<async::TimePoint>> attempts;  // label -> spawn attempt times
  std::optional<SourceRef> source;
  std::optional<actor::ActorCell> recorder;
  std::optional<ListenerRef> listener;
  std::vector<SourceArgs> source_args;
  std::vector<RecorderArgs> recorder_args;
  std::vector<ListenerArgs> listener_args;
  std::optional<double> prepare_reply = 0.0;  // none: the source never answers
  std::vector<actor::ReplyPort<double>> unanswered;  // the refresh requests it keeps without an answer
  std::optional<std::string> source_open_error;  // the source's capture does not open, with this text

  void note(std::string entry) {
    std::lock_guard lock(mutex);
    journal.push_back(std::move(entry));
    journal_times.push_back(async::Clock::global().now());
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex);
    return journal;
  }
  std::vector<async::TimePoint> entry_times() const {
    std::lock_guard lock(mutex);
    return journal_times;
  }
  std::vector<async::TimePoint> attempts_of(const std::string& label) const {
    std::lock_guard lock(mutex);
    auto it = attempts.find(label);
    return it == attempts.end() ? std::vector<async::TimePoint>{} : it->second;
  }
  bool take_failure(const std::string& label) {
    std::lock_guard lock(mutex);
    auto& left = start_failures[label];
    if (left <= 0) return false;
    --left;
    return true;
  }
  async::Duration stop_delay(const std::string& label) const {
    std::lock_guard lock(mutex);
    auto it = stop_delays.find(label);
    return it == stop_delays.end() ? async::Duration{} : it->second;
  }

};

struct FakeArgs {
  std::string label;
  std::shared_ptr<FakeWorld> world;
};

template <class M>
class FakeChild : public actor::Actor<M, FakeArgs, FakeArgs> {
 public:
  async::Task<actor::Result<FakeArgs>> on_start(actor::ActorRef<M>, FakeArgs args) override {
    if (args.world->take_failure(args.label)) co_return std::unexpected(actor::Error("device unavailable"));
    args.world->note("start " + args.label);
    co_return args;
  }
  async::Task<actor::Result<>> handle(actor::ActorRef<M>, M message, FakeArgs& self) override {
    if constexpr (std::is_same_v<M, SourceMsg>) {
      if (auto* set = std::get_if<SetListener>(&message)) {
        static constexpr const char* kinds[] = {"Detached", "Attached", "Disabled"};
        self.world->note("source SetListener " + std::string(kinds[static_cast<int>(set->target.kind)]));
      } else if (auto* rec = std::get_if<SetRecorder>(&message)) {
        self.world->note(std::string("source SetRecorder ") + (rec->recorder ? "some" : "none"));
      } else if (auto* prepare = std::get_if<PrepareListenerRefresh>(&message)) {
        self.world->note("source PrepareListenerRefresh");
        std::lock_guard lock(self.world->mutex);
        if (auto reply = self.world->prepare_reply) {
          (void)std::move(prepare->reply).send(*reply);
        } else {
          self.world->unanswered.push_back(std::move(prepare->reply));
        }
      }
    } else if constexpr (std::is_same_v<M, ListenerMsg>) {
      if (std::holds_alternative<ListenerConfigUpdate>(message)) self.world->note("listener ConfigUpdate");
    }
    co_return actor::Result<>{};
  }
  async::Task<actor::Result<>> on_stop(actor::ActorRef<M>, FakeArgs& self) override {
    if (auto delay = self.world->stop_delay(self.label); delay > async::Duration{}) co_await async::sleep(delay);
    self.world->note("stopped " + self.label);
    co_return actor::Result<>{};
  }
};

using RecorderMsgStub = std::variant<std::monostate>;

inline async::Task<SpawnResult<SourceRef>> fake_spawn_source(std::shared_ptr<FakeWorld> world,
                                                             actor::ActorCell supervisor, SourceArgs args) {
  {
    std::lock_guard lock(world->mutex);
    world->attempts["source"].push_back(async::Clock::global().now());
    world->source_args.push_back(args);
  }
  if (world->source_open_error) {
    co_return std::unexpected(actor::SpawnError{actor::SpawnError::Kind::start_failed, args.name,
                                                actor::Error(CaptureOpenFailed{*world->source_open_error})});
  }
  FakeArgs fake{"source", world};
  auto spawned = co_await actor::spawn_linked(args.name, FakeChild<SourceMsg>{}, fake, supervisor);
  if (!spawned) co_return std::unexpected(spawned.error());
  std::lock_guard lock(world->mutex);
  world->source = spawned->actor;
  co_return spawned->actor;
}

inline async::Task<SpawnResult<actor::ActorCell>> fake_spawn_recorder(std::shared_ptr<FakeWorld> world,
                                                                      actor::ActorCell supervisor, RecorderArgs args) {
  {
    std::lock_guard lock(world->mutex);
    world->attempts["recorder"].push_back(async::Clock::global().now());
    world->recorder_args.push_back(args);
  }
  FakeArgs fake{"recorder", world};
  auto spawned = co_await actor::spawn_linked(args.name, FakeChild<RecorderMsgStub>{}, fake, supervisor);
  if (!spawned) co_return std::unexpected(spawned.error());
  std::lock_guard lock(world->mutex);
  world->recorder = spawned->actor;
  co_return actor::ActorCell(spawned->actor);
}

inline async::Task<SpawnResult<ListenerRef>> fake_spawn_listener(std::shared_ptr<FakeWorld> world,
                                                                 actor::ActorCell supervisor, ListenerArgs args) {
  {
    std::lock_guard lock(world->mutex);
    world->attempts["listener"].push_back(async::Clock::global().now());
    world->listener_args.push_back(args);
  }
  FakeArgs fake{"listener", world};
  auto spawned = co_await actor::spawn_linked(args.name, FakeChild<ListenerMsg>{}, fake, supervisor);
  if (!spawned) co_return std::unexpected(spawned.error());
  std::lock_guard lock(world->mutex);
  world->listener = spawned->actor;
  co_return spawned->actor;
}

inline std::shared_ptr<SessionChildren> make_children(const std::shared_ptr<FakeWorld>& world, bool with_listener) {
  auto children = std::make_shared<SessionChildren>();
  children->spawn_source = [world](actor::ActorCell supervisor, SourceArgs args) {
    return fake_spawn_source(world, std::move(supervisor), std::move(args));
  };
  children->spawn_recorder = [world](actor::ActorCell supervisor, RecorderArgs args) {
    return fake_spawn_recorder(world, std::move(supervisor), std::move(args));
  };
  if (with_listener) {
    children->spawn_listener = [world](actor::ActorCell supervisor, ListenerArgs args) {
      return fake_spawn_listener(world, std::move(supervisor), std::move(args));
    };
  }
  return children;
}

// Captures the log for one test.
class LogCapture {
 public:
  LogCapture() : capture_(std::make_shared<base::log::CapturingSubscriber>()) {
    previous_ = base::log::set_subscriber(capture_);
  }
  ~LogCapture() { base::log::set_subscriber(previous_); }
  std::vector<base::log::Event> named(std::string_view name) const {
    std::vector<base::log::Event> out;
    for (auto& event : capture_->events()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  bool contains(std::string_view name) const { return capture_->contains(name); }
  std::vector<base::log::Event> all() const { return capture_->events(); }

 private:
  std::shared_ptr<base::log::CapturingSubscriber> capture_;
  std::shared_ptr<base::log::Subscriber> previous_;
};

inline std::string field(const base::log::Event& event, std::string_view name) {
  for (const auto& f : event.fields) {
    if (f.name == name) return base::log::format_value(f.value);
  }
  return "<absent>";
}

}  // namespace listener_core::testing

#include <functional>

#include "listener-core/root/root.hpp"
#include "listener-core/session/recording_runtime.hpp"
#include "listener-core/session/supervisor.hpp"

namespace listener_core::testing {

inline async::Task<RootRef> spawn_root(std::shared_ptr<RecordingRuntime> runtime,
                                       std::shared_ptr<const SessionChildren> children) {
  RootArgs args{runtime, nullptr, std::move(children)};
  auto spawned = co_await actor::spawn(root_actor_name(), RootActor{}, args);
  if (!spawned) throw std::runtime_error("root did not start: " + spawned.error().to_string());
  co_return spawned->actor;
}

inline async::Task<std::expected<void, StartSessionError>> start_session(const RootRef& root, SessionParams params) {
  auto build = [&params](actor::ReplyPort<std::expected<void, StartSessionError>> port) {
    return RootMsg{StartSession{std::move(params), std::move(port)}};
  };
  auto reply = co_await root.call<std::expected<void, StartSessionError>>(build);
  if (!reply) throw std::runtime_error("root did not answer");
  co_return *reply;
}

inline async::Task<void> stop_session(const RootRef& root) {
  auto build = [](actor::ReplyPort<std::monostate> port) { return RootMsg{StopSession{std::move(port)}}; };
  (void)co_await root.call<std::monostate>(build);
}

inline async::Task<void> update_config(const RootRef& root, CaptureConfigUpdate update) {
  auto build = [&update](actor::ReplyPort<std::monostate> port) {
    return RootMsg{UpdateSessionConfig{std::move(update), std::move(port)}};
  };
  (void)co_await root.call<std::monostate>(build);
}

inline async::Task<RootSnapshot> snapshot(const RootRef& root) {
  auto build = [](actor::ReplyPort<RootSnapshot> port) { return RootMsg{GetSnapshot{std::move(port)}}; };
  auto reply = co_await root.call<RootSnapshot>(build);
  if (!reply) throw std::runtime_error("root did not answer");
  co_return *reply;
}

// Lets time pass in 1 ms steps until `done` holds; false after `limit`.
inline async::Task<bool> wait_until(std::function<bool()> done, async::Duration limit = 10min) {
  const auto deadline = async::Clock::global().now() + limit;
  while (!done()) {
    if (async::Clock::global().now() >= deadline) co_return false;
    co_await async::sleep(1ms);
  }
  co_return true;
}

// Session ids as the front end makes them (the root refuses anything but a UUID).
inline const std::string kS1 = "00000000-0000-4000-8000-000000000001";
inline const std::string kS2 = "00000000-0000-4000-8000-000000000002";

inline SessionParams params_for(std::string id, TranscriptionMode mode = TranscriptionMode::batch) {
  SessionParams params;
  params.session_id = std::move(id);
  params.model = "nova-3";
  params.base_url = "https://api.deepgram.com/v1";
  params.api_key = ApiKey("sk-secret-value");
  params.transcription_mode = mode;
  params.languages = {tessarin_interface::Language{tessarin_interface::LanguageCode::en, {}, {}, {}}};
  return params;
}

// The supervisor arguments of a live session on `base_url` (the API key of params_for), reporting to
// `runtime`, its sessions folder under `dir`.
inline SupervisorSpawnArgs live_session_args(std::string id, std::string base_url,
                                             std::shared_ptr<ListenerRuntime> runtime,
                                             std::shared_ptr<const SessionChildren> children,
                                             const std::filesystem::path& dir) {
  SupervisorSpawnArgs spawn;
  spawn.args.params = params_for(std::move(id), TranscriptionMode::live);
  spawn.args.params.base_url = std::move(base_url);
  spawn.args.sessions_dir = dir / "sessions";
  spawn.args.started = async::Clock::global().now();
  spawn.args.runtime = std::move(runtime);
  spawn.args.listener_shared = std::make_shared<ListenerShared>();
  spawn.args.requested_transcription_mode = TranscriptionMode::live;
  spawn.children = std::move(children);
  return spawn;
}

// The error texts sent for one session (the clean-up pass reports under the empty id).
inline std::vector<std::string> session_errors(const RecordingRuntime& runtime, const std::string& session_id) {
  std::vector<std::string> out;
  for (auto& event : runtime.errors()) {
    const auto& error = std::get<AudioError>(event);
    if (error.session_id == session_id) out.push_back(error.error);
  }
  return out;
}

inline std::vector<SessionInactive> inactive_events(const RecordingRuntime& runtime) {
  std::vector<SessionInactive> out;
  for (auto& event : runtime.lifecycle()) {
    if (auto* inactive = std::get_if<SessionInactive>(&event)) out.push_back(*inactive);
  }
  return out;
}

}  // namespace listener_core::testing
