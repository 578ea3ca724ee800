#pragma once
// The crash-reporting switch: one process-wide boolean, set at start-up from the stored consent and
// afterwards only by the app commands. This build has no crash-report endpoint, so nothing is sent
// whatever its value.
#include <atomic>

namespace brevanto {

std::atomic<bool>& crash_reporting_switch();

// Managed state that the switch's setter takes; it has no fields.
struct CrashReportingState {};

}  // namespace brevanto
