#pragma once
// The recorder actor, "recorder_actor_<session id>": prepares the session's audio sink on the blocking
// pool, then hands every frame to one long-lived blocking writer job through a queue of 32 and answers
// each frame at once (Accepted / Full / Unavailable), so the pipeline never waits for the disk. Its stop
// closes the queue and returns when the writer has written what was queued and closed the files.
//
// A process-wide registry allows four writer jobs at a time and one per session folder.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <actor/actor.hpp>
#include <actor/reply_port.hpp>
#include <audio-actual/thread_channel.hpp>
#include <async/task.hpp>

#include "listener-core/recorder/sink.hpp"
#include "listener-core/session/children.hpp"

namespace listener_core {

inline constexpr std::string_view kRecorderTarget = "listener_core::actors::recorder";
inline constexpr std::size_t kWriterQueueCapacity = 32;
inline constexpr std::size_t kMaxWriterJobs = 4;

using SharedSamples = std::shared_ptr<const std::vector<float>>;

enum class RecorderEnqueueAck : std::uint8_t { Accepted = 0, Full = 1, Unavailable = 2 };

// `captured_at`: when the frame was captured; a frame that waited for this recorder (while there was
// none) is older than the recorder, and its first chunk starts that much earlier.
struct MixedAudio {
  SharedSamples samples;
  actor::ReplyPort<RecorderEnqueueAck> reply;
  std::optional<async::TimePoint> captured_at;
};
struct SplitAudio {
  SharedSamples mic;
  SharedSamples speaker;
  actor::ReplyPort<RecorderEnqueueAck> reply;
  std::optional<async::TimePoint> captured_at;
};
struct WriterFailed {
  std::string message;
};
using RecorderMsg = std::variant<MixedAudio, SplitAudio, WriterFailed>;
using RecorderRef = actor::ActorRef<RecorderMsg>;

struct WriterItem {
  SharedSamples mic;
  SharedSamples speaker;  // the same buffer as `mic` for a mixed frame
  std::uint64_t older_than_recorder_ms = 0;  // the recorder's first frame only
};
using WriterQueue = audio_actual::ThreadChannel<WriterItem>;

// A writer job's claim in the registry: one of the four permits and its session folder. Released when
// destroyed.
class WriterClaim {
 public:
  WriterClaim(WriterClaim&&) noexcept;
  WriterClaim& operator=(WriterClaim&&) = delete;
  ~WriterClaim();

 private:
  friend std::expected<WriterClaim, std::string> claim_writer(const std::filesystem::path& session_dir);
  explicit WriterClaim(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::optional<std::filesystem::path> dir_;
};

// Fails with "too many recorder writer jobs are still active" or "a recorder writer is already active
// for this session".
std::expected<WriterClaim, std::string> claim_writer(const std::filesystem::path& session_dir);

struct RecorderState {
  std::optional<WriterQueue::Sender> writer_tx;
  std::optional<async::JoinHandle<std::optional<std::string>>> writer_job;
  async::TimePoint started_at{};
  bool took_a_frame = false;
};

struct RecorderOptions {
  SinkOptions sink;
};

struct RecorderSpawnArgs {
  RecorderArgs args;
  RecorderOptions options;
};

class RecorderActor : public actor::Actor<RecorderMsg, RecorderState, RecorderSpawnArgs> {
 public:
  async::Task<actor::Result<RecorderState>> on_start(RecorderRef self, RecorderSpawnArgs args) override;
  async::Task<actor::Result<>> handle(RecorderRef self, RecorderMsg message, RecorderState& state) override;
  async::Task<actor::Result<>> on_stop(RecorderRef self, RecorderState& state) override;
};

// The spawn function the session supervisor's `SessionChildren::spawn_recorder` takes.
async::Task<SpawnResult<actor::ActorCell>> spawn_recorder_actor(actor::ActorCell supervisor, RecorderArgs args,
                                                                RecorderOptions options = {});

}  // namespace listener_core
