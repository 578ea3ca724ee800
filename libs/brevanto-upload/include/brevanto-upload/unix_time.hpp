#pragma once
// Times of the uploader's records: whole milliseconds since the Unix epoch, 0 before it.
#include <chrono>
#include <cstdint>
#include <sys/stat.h>

namespace brevanto_upload {

using SystemTime = std::chrono::system_clock::time_point;

// Seconds × 1000 plus nanoseconds ÷ 1,000,000; 0 for a time before the epoch.
std::uint64_t system_time_unix_ms(SystemTime time);
// A file's modification time as stat gives it, the same way.
std::uint64_t stat_mtime_unix_ms(const struct stat& info);
// The system clock with the sub-millisecond fraction kept, 0.0 before the epoch (clock samples).
double unix_ms_now();

}  // namespace brevanto_upload
