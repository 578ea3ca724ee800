#pragma once
// The microphone-usage detector: one thread ("mic-detector") that seeds the list of applications
// holding the microphone, then every interval (1 s) queries again and reports each change to the
// callback as MicStarted / MicStopped. Failed passes are logged and skipped; the product family's own
// applications never appear. Logs go to target "detect::mic::linux" (application names only).
//
//   detect::MicDetector detector;                        // queries PulseAudio over one connection
//   detector.spawn([](detect::MicUsageEvent event) { ... });   // on the detector thread
//   detector.stop();                                      // also on destruction
#include "detect/mic/usage.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace detect {

class MicDetector {
 public:
  using Callback = std::function<void(MicUsageEvent)>;
  // Makes the query on the detector thread (so a connection it keeps belongs to that thread).
  using QueryFactory = std::function<MicQuery()>;

  static QueryFactory pulse_query() {
    return [] { return MicQuery(PulseMicQuery()); };
  }

  explicit MicDetector(QueryFactory make_query = pulse_query(),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
  ~MicDetector();
  MicDetector(const MicDetector&) = delete;
  MicDetector& operator=(const MicDetector&) = delete;

  // Starts the thread unless one is running (then the callback is dropped); a thread that ended by a
  // failure is joined (and logged) first.
  void spawn(Callback callback);
  // Ends a pending wait at once; a pass under way completes (its events are still delivered). From the
  // detector thread itself (a callback stopping it) the thread is not waited for.
  void stop();
  bool running() const;

 private:
  struct Run;
  static void loop(const std::shared_ptr<Run>& run, const QueryFactory& make_query, std::chrono::milliseconds interval,
                   const Callback& callback);

  QueryFactory make_query_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

}  // namespace detect
