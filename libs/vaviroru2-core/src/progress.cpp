#include <vaviroru2-core/progress.hpp>

#include <async/clock.hpp>

#include <chrono>

namespace vaviroru2_core {

void ProgressReporter::send(double fraction) {
  last_report_ = async::Clock::global().now();
  if (sink_) sink_->emit(job_id_, tessarin_interface::batch_stream_event::Progress{fraction, std::nullopt});
}

void ProgressReporter::send_if_due(double fraction) {
  if (last_report_ && async::Clock::global().now() - *last_report_ < std::chrono::seconds(5)) return;
  send(fraction);
}

}  // namespace vaviroru2_core
