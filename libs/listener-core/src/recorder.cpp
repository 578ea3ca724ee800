#include "listener-core/recorder/recorder.hpp"

#include <mutex>
#include <set>

#include <actor/spawn.hpp>
#include <async/clock.hpp>
#include <base/log.hpp>

#include "listener-core/session/lifecycle.hpp"

namespace listener_core {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct WriterRegistry {
  std::mutex mutex;
  std::size_t jobs = 0;
  std::set<fs::path> dirs;
};

WriterRegistry& writer_registry() {
  static WriterRegistry registry;
  return registry;
}

// The writer job: every queued frame into the sink, then the sink closed. A failed write is told to
// the actor and ends the job (the files are closed first).
std::optional<std::string> recorder_writer_job(SessionAudioSink sink, WriterQueue::Receiver queue, RecorderRef self,
                                               WriterClaim claim) {
  (void)claim;  // released when the job ends
  while (auto item = queue.recv()) {
    const auto& mic = *item->mic;
    const auto& speaker = *item->speaker;
    if (item->older_than_recorder_ms > 0) recovery_chunk_start_earlier(sink, item->older_than_recorder_ms);
    if (auto written = recovery_chunk_append(sink, mic, speaker); !written) {
      // The files are closed before the actor hears of it, so its failure means they are final.
      auto text = written.error().to_string();
      (void)session_audio_close(std::move(sink));
      (void)self.cast(WriterFailed{text});
      return text;
    }
  }
  if (auto closed = session_audio_close(std::move(sink)); !closed) return closed.error().to_string();
  return std::nullopt;
}

}  // namespace

WriterClaim::WriterClaim(WriterClaim&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.reset(); }

WriterClaim::~WriterClaim() {
  if (!dir_) return;
  auto& registry = writer_registry();
  std::lock_guard lock(registry.mutex);
  registry.dirs.erase(*dir_);
  --registry.jobs;
}

std::expected<WriterClaim, std::string> claim_writer(const fs::path& session_dir) {
  auto& registry = writer_registry();
  std::lock_guard lock(registry.mutex);
  if (registry.jobs >= kMaxWriterJobs) return std::unexpected(std::string("too many recorder writer jobs are still active"));
  if (registry.dirs.contains(session_dir)) {
    return std::unexpected(std::string("a recorder writer is already active for this session"));
  }
  registry.dirs.insert(session_dir);
  ++registry.jobs;
  return WriterClaim(session_dir);
}

async::Task<actor::Result<RecorderState>> RecorderActor::on_start(RecorderRef self, RecorderSpawnArgs spawn) {
  auto& args = spawn.args;
  const auto session_dir = resolve_session_dir(args.sessions_dir, args.session_id);
  if (!session_dir) co_return std::unexpected(actor::Error("the session folder would leave the sessions directory"));
  auto claim = claim_writer(*session_dir);
  if (!claim) co_return std::unexpected(actor::Error(claim.error()));

  // The claim goes with the preparing job and, when it succeeds, on to the writer job.
  auto claim_holder = std::make_shared<std::optional<WriterClaim>>(std::move(*claim));
  auto prepare = [dir = *session_dir, started = args.capture_started_at_ms, start = args.start_ms,
                  retain = args.retain_audio, options = spawn.options.sink, claim_holder]() mutable {
    auto sink = session_audio_prepare(dir, started, start, retain, std::move(options));
    if (!sink) claim_holder->reset();
    return sink;
  };
  auto preparing = async::spawn_blocking(std::move(prepare));
  auto prepared = co_await preparing.join();
  if (!prepared) {
    claim_holder->reset();
    co_return std::unexpected(actor::Error(prepared.error().to_string()));
  }
  if (!*prepared) co_return std::unexpected(actor::Error(prepared->error().to_string()));
  auto sink = std::move(**prepared);

  if (sink.preserved()) {
    args.runtime->runtime_emit_error(AudioError{args.session_id, "recording_recovered", std::nullopt, false});
  }

  auto [tx, rx] = WriterQueue::make(kWriterQueueCapacity);
  auto job = [sink = std::make_shared<SessionAudioSink>(std::move(sink)), rx = std::make_shared<WriterQueue::Receiver>(std::move(rx)),
              self, claim_holder]() mutable {
    return recorder_writer_job(std::move(*sink), std::move(*rx), self, std::move(**claim_holder));
  };
  RecorderState state;
  state.started_at = async::Clock::global().now();
  state.writer_tx.emplace(std::move(tx));
  state.writer_job.emplace(async::spawn_blocking(std::move(job)));
  co_return state;
}

async::Task<actor::Result<>> RecorderActor::handle(RecorderRef, RecorderMsg message, RecorderState& state) {
  if (auto* failed = std::get_if<WriterFailed>(&message)) co_return std::unexpected(actor::Error(failed->message));

  WriterItem item;
  std::optional<actor::ReplyPort<RecorderEnqueueAck>> reply;
  std::optional<async::TimePoint> captured_at;
  if (auto* mixed = std::get_if<MixedAudio>(&message)) {
    item = WriterItem{mixed->samples, mixed->samples};
    reply.emplace(std::move(mixed->reply));
    captured_at = mixed->captured_at;
  } else {
    auto& split = std::get<SplitAudio>(message);
    item = WriterItem{split.mic, split.speaker};
    reply.emplace(std::move(split.reply));
    captured_at = split.captured_at;
  }
  if (!state.took_a_frame && captured_at && *captured_at < state.started_at) {
    item.older_than_recorder_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(state.started_at - *captured_at).count());
  }
  if (!state.writer_tx) {
    (void)std::move(*reply).send(RecorderEnqueueAck::Unavailable);
    co_return std::unexpected(actor::Error("recorder writer is unavailable"));
  }
  switch (state.writer_tx->try_send(std::move(item))) {
    case WriterQueue::Sender::TrySend::sent:
      state.took_a_frame = true;
      (void)std::move(*reply).send(RecorderEnqueueAck::Accepted);
      co_return actor::Result<>{};
    case WriterQueue::Sender::TrySend::full:
      (void)std::move(*reply).send(RecorderEnqueueAck::Full);
      co_return actor::Result<>{};
    case WriterQueue::Sender::TrySend::closed:
      break;
  }
  (void)std::move(*reply).send(RecorderEnqueueAck::Unavailable);
  co_return std::unexpected(actor::Error("recorder writer stopped unexpectedly"));
}

async::Task<actor::Result<>> RecorderActor::on_stop(RecorderRef, RecorderState& state) {
  state.writer_tx.reset();  // the writer drains the queue, then closes the files
  if (!state.writer_job) co_return actor::Result<>{};
  auto job = std::move(*state.writer_job);
  state.writer_job.reset();
  auto first_wait = co_await async::timeout(10s, job.join());
  std::expected<std::optional<std::string>, async::JoinError> outcome;
  if (first_wait) {
    outcome = std::move(*first_wait);
  } else {
    base::log::warn(kRecorderTarget, "recorder_writer_finalization_slow", {{"warning_after_seconds", 10}});
    outcome = co_await job.join();
  }
  if (!outcome) co_return std::unexpected(actor::Error(outcome.error().to_string()));
  if (*outcome) co_return std::unexpected(actor::Error(**outcome));
  co_return actor::Result<>{};
}

async::Task<SpawnResult<actor::ActorCell>> spawn_recorder_actor(actor::ActorCell supervisor, RecorderArgs args,
                                                                RecorderOptions options) {
  auto name = args.name;
  RecorderSpawnArgs spawn_args{std::move(args), std::move(options)};
  auto spawned = co_await actor::spawn_linked(std::move(name), RecorderActor{}, std::move(spawn_args), supervisor);
  if (!spawned) co_return std::unexpected(std::move(spawned.error()));
  co_return actor::ActorCell(spawned->actor);
}

}  // namespace listener_core
