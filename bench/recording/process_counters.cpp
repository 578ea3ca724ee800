#include "process_counters.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace recording_bench {
namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> exceptions{0};
std::atomic<std::uint64_t> encoder_ns{0};
std::atomic<std::uint64_t> encoded_samples{0};
thread_local bool uncounted = false;

void count_allocation() {
  if (!uncounted) allocations.fetch_add(1, std::memory_order_relaxed);
}

// libc's own aligned_alloc (this binary's, below, counts).
void* real_aligned_alloc(std::size_t alignment, std::size_t size) {
  using Alloc = void* (*)(std::size_t, std::size_t);
  static const auto real = reinterpret_cast<Alloc>(dlsym(RTLD_NEXT, "aligned_alloc"));
  return real(alignment, size);
}

void* allocate(std::size_t size, std::size_t alignment = 0) {
  count_allocation();
  if (size == 0) size = 1;
  if (alignment > alignof(std::max_align_t)) {
    return real_aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  return std::malloc(size);
}

std::uint64_t cpu_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}
std::uint64_t thread_cpu_ns() { return cpu_ns(CLOCK_THREAD_CPUTIME_ID); }

// Runs a call of the real LAME function and adds the thread's CPU time in it to the encoder's.
template <class Call>
int timed_encoder_call(Call call) {
  const auto start = thread_cpu_ns();
  const int result = call();
  encoder_ns.fetch_add(thread_cpu_ns() - start, std::memory_order_relaxed);
  return result;
}

// The harness's CPU time: marks ended so far, and the marks alive (read from their thread's clock).
struct HarnessMark {
  const void* owner;
  clockid_t clock;
  std::uint64_t start_ns;
};
std::mutex harness_mutex;
std::vector<HarnessMark> harness_marks;
std::uint64_t harness_ended_ns = 0;

double harness_seconds() {
  std::lock_guard lock(harness_mutex);
  std::uint64_t total = harness_ended_ns;
  for (const auto& mark : harness_marks) total += cpu_ns(mark.clock) - mark.start_ns;
  return static_cast<double>(total) / 1e9;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// A field of /proc/self/status in kB ("VmRSS", "RssAnon"), as MiB.
double status_mib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
  }
  return 0;
}

}  // namespace

ProcessSample sample_process() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {seconds(usage.ru_utime), seconds(usage.ru_stime), static_cast<std::uint64_t>(usage.ru_nvcsw),
          static_cast<std::uint64_t>(usage.ru_nivcsw), allocations.load(), exceptions.load(),
          static_cast<double>(encoder_ns.load()) / 1e9, harness_seconds(), encoded_samples.load(),
          status_mib("VmRSS"), status_mib("RssAnon")};
}

UncountedThread::UncountedThread() : was_(uncounted) {
  uncounted = true;
  if (was_) return;
  clockid_t clock{};
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
  std::lock_guard lock(harness_mutex);
  harness_marks.push_back({this, clock, thread_cpu_ns()});
}

UncountedThread::~UncountedThread() {
  uncounted = was_;
  if (was_) return;
  std::lock_guard lock(harness_mutex);
  const auto mark = std::find_if(harness_marks.begin(), harness_marks.end(), [this](const HarnessMark& m) { return m.owner == this; });
  if (mark == harness_marks.end()) return;
  harness_ended_ns += thread_cpu_ns() - mark->start_ns;
  harness_marks.erase(mark);
}

}  // namespace recording_bench

// Every throw, rethrow_exception and exception_ptr rethrow of the process goes through these two
// entry points of the shared unwinder; the binary's own definitions come first in symbol lookup.
extern "C" _Unwind_Reason_Code _Unwind_RaiseException(_Unwind_Exception* exception) {
  using Raise = _Unwind_Reason_Code (*)(_Unwind_Exception*);
  static const auto real = reinterpret_cast<Raise>(dlsym(RTLD_NEXT, "_Unwind_RaiseException"));
  recording_bench::exceptions.fetch_add(1, std::memory_order_relaxed);
  return real(exception);
}

extern "C" _Unwind_Reason_Code _Unwind_Resume_or_Rethrow(_Unwind_Exception* exception) {
  using Rethrow = _Unwind_Reason_Code (*)(_Unwind_Exception*);
  static const auto real = reinterpret_cast<Rethrow>(dlsym(RTLD_NEXT, "_Unwind_Resume_or_Rethrow"));
  recording_bench::exceptions.fetch_add(1, std::memory_order_relaxed);
  return real(exception);
}

// The two LAME calls of the session's encoders (libs/mp3).
extern "C" int lame_encode_buffer(void* flags, const short* left, const short* right, int samples, unsigned char* out,
                                  int size) {
  using Encode = int (*)(void*, const short*, const short*, int, unsigned char*, int);
  static const auto real = reinterpret_cast<Encode>(dlsym(RTLD_NEXT, "lame_encode_buffer"));
  recording_bench::encoded_samples.fetch_add(static_cast<std::uint64_t>(std::max(samples, 0)), std::memory_order_relaxed);
  return recording_bench::timed_encoder_call([&] { return real(flags, left, right, samples, out, size); });
}

extern "C" int lame_encode_flush_nogap(void* flags, unsigned char* out, int size) {
  using Flush = int (*)(void*, unsigned char*, int);
  static const auto real = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "lame_encode_flush_nogap"));
  return recording_bench::timed_encoder_call([&] { return real(flags, out, size); });
}

// Asio's coroutine frames and handler memory come from here rather than from operator new.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  recording_bench::count_allocation();
  return recording_bench::real_aligned_alloc(alignment, size);
}

void* operator new(std::size_t size) {
  if (void* p = recording_bench::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = recording_bench::allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return recording_bench::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return recording_bench::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
