#pragma once
// The streamed route's engine tasks for the local speech servers: the Argmax-style server (the
// recording replayed through its realtime socket) and the whisper.cpp-style server (the recording
// uploaded, its server-sent events read as they come).
#include "vaviroru2-core/progressive_actor.hpp"

namespace vaviroru2_core {

// The engine task of `ProgressiveEngine::argmax`: inside the span "argmax_progressive_batch", the
// run started with the default pacing, then driven under "argmax progressive batch"; a failed start
// is reported as "argmax progressive batch task failed to start".
EngineStreamTask argmax_stream_task();

// The engine task of `ProgressiveEngine::whispercpp`: inside the span "whispercpp_progressive_batch",
// the request opened, then driven under "whispercpp progressive batch"; a failed start is reported as
// "whispercpp progressive batch failed to start".
EngineStreamTask whispercpp_stream_task();

}  // namespace vaviroru2_core
