#pragma once
// Process-wide counters for the recording benchmark: heap allocations (a counting operator new and
// aligned_alloc, where Asio takes its coroutine frames, in this binary), exceptions raised (the unwinder's entry points, interposed) and the CPU time of the threads
// inside LAME's encode calls (interposed as well), plus getrusage and the resident set. Threads of the
// benchmark's own harness (the page reader, the speech player, the provider fake) mark themselves with
// `UncountedThread`: their allocations are not counted, and their CPU time while marked is summed
// apart (`harness_s`) so that the figures can leave it out of the app's.
#include <cstdint>

namespace recording_bench {

struct ProcessSample {
  double user_s = 0;
  double system_s = 0;
  std::uint64_t voluntary_switches = 0;
  std::uint64_t involuntary_switches = 0;
  std::uint64_t allocations = 0;
  std::uint64_t exceptions = 0;
  double encoder_s = 0;
  double harness_s = 0;  // CPU time of the threads while marked as the harness's (user and system)
  std::uint64_t encoded_samples = 0;  // per channel, over every encoder
  double rss_mib = 0;
  double anon_mib = 0;  // the anonymous part of the resident set (the heap, stacks), which page reclaim leaves
};

ProcessSample sample_process();

// While alive, the allocations of the current thread are not counted and its CPU time goes to the
// harness's. Nested marks on one thread count once.
class UncountedThread {
 public:
  UncountedThread();
  ~UncountedThread();
  UncountedThread(const UncountedThread&) = delete;
  UncountedThread& operator=(const UncountedThread&) = delete;

 private:
  bool was_;
};

}  // namespace recording_bench
