#pragma once
// OpenAI's streamed route: the whole recording in one streamed request, or, past OpenAI's upload
// limits, its MP3 segments one after the other read as one stream with recording times. The
// segments of a WAV recording are encoded side by side while the first is uploaded as it is encoded.
#include "vaviroru2-core/progressive_actor.hpp"
#include "vaviroru2-core/upload_limits.hpp"

#include <tessarin-client/batch_event_stream.hpp>

#include <filesystem>
#include <functional>
#include <optional>

namespace vaviroru2_core {

inline constexpr async::Duration kSegmentHeartbeat = std::chrono::seconds(10);

// Opens the streamed transcription of one file (the real one: openai_batch_transcribe); a segment
// still being written is sent as it grows.
using SegmentOpener = std::function<async::Task<std::expected<tessarin_client::BatchEventStreamPtr,
                                                              tessarin_client::SttClientError>>(SegmentFile)>;
SegmentOpener openai_segment_opener(std::string api_base, std::string api_key, tessarin_interface::ListenParams params);

// The segments read in order as one stream: progress scaled to the whole recording, times shifted
// by index × `segment_length`, each segment's terminal and result folded into one closing event.
// While a segment request pends a heartbeat progress comes every 10 s; a request still pending after
// the time limit for a segment of that length ends the stream with a client error. The temporary
// directory goes with the stream.
tessarin_client::BatchEventStreamPtr segmented_batch_stream(SplitUpload split, audio_utils::Duration segment_length,
                                                            std::optional<audio_utils::Duration> total_duration,
                                                            tessarin_client::BatchEventStreamPtr first,
                                                            SegmentOpener open);

// The engine task of `ProgressiveEngine::openai`. `open` defaults to OpenAI's own request.
EngineStreamTask openai_stream_task(std::optional<SegmentOpener> open = std::nullopt);

// The task of each engine: openai's, argmax's and whispercpp's (local_server_progressive.hpp).
EngineStreamTasks default_engine_stream_tasks();

}  // namespace vaviroru2_core
