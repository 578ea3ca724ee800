#pragma once
// A batch run's events on their way to the page: progress events at most one per interval (the
// latest one held back goes out when its interval ends, or just before the run's start, completion
// or failure), every other event at once. A provider that streams without pause thus costs the page a few events a
// second, each still carrying the whole text so far, as the event's format has it.
#include "transcription-plugin/events.hpp"

#include <async/core.hpp>

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace transcription_plugin {

class ProgressThrottle : public std::enable_shared_from_this<ProgressThrottle> {
 public:
  using Send = std::function<void(const TranscriptionEvent&)>;
  // `open` is asked before a held event goes out at the end of its interval (false: it is dropped).
  static std::shared_ptr<ProgressThrottle> create(boost::asio::any_io_executor executor, async::Duration interval,
                                                  Send send, std::function<bool()> open);

  void progress(TranscriptionEvent event);
  void pass(const TranscriptionEvent& event);  // what is held goes first, unless `event` is progress too
  void close();                                // drops what is held; nothing passes afterwards

 private:
  ProgressThrottle(boost::asio::any_io_executor executor, async::Duration interval, Send send,
                   std::function<bool()> open);
  void flush_due();

  boost::asio::any_io_executor executor_;
  async::Duration interval_;
  Send send_;
  std::function<bool()> open_;
  std::mutex mutex_;  // held while sending, which keeps the events in order
  std::optional<async::TimePoint> last_progress_;
  std::optional<TranscriptionEvent> held_;
  bool flush_armed_ = false;
  bool closed_ = false;
};

}  // namespace transcription_plugin
