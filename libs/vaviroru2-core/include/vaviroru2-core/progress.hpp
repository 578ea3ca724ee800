#pragma once
// Progress and cancellation of a batch job's blocking steps (channel decoding, diarization,
// consolidation, on-device transcription), reported to the run's `BatchProgressSink`. A reporter belongs to one step and limits its events to one per 5 seconds
// unless a send is unconditional.
#include <memory>
#include <optional>
#include <string>

#include <async/core.hpp>
#include <tessarin-interface/batch_stream.hpp>
#include <vaviroru2-core/run_records.hpp>

namespace vaviroru2_core {

class ProgressReporter {
 public:
  // Without a sink the reporter sends nothing and is never cancelled.
  ProgressReporter(std::string job_id, BatchProgressSinkRef sink)
      : job_id_(std::move(job_id)), sink_(std::move(sink)) {}

  // A "progress" event of `fraction` (no partial text), sent now.
  void send(double fraction);
  // The same when no event was sent yet or the last is at least 5 seconds old (project clock).
  void send_if_due(double fraction);
  bool cancelled() const { return sink_ && sink_->cancelled(); }

  const std::string& job_id() const { return job_id_; }
  const BatchProgressSinkRef& sink() const { return sink_; }

 private:
  std::string job_id_;
  BatchProgressSinkRef sink_;
  std::optional<async::TimePoint> last_report_;
};

}  // namespace vaviroru2_core
