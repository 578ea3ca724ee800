#pragma once
// Apple Speech's live stream over the on-device stream task (on_device_live.hpp): the engine gives
// its own times and words; every tick hands each channel over, also with no audio. On this platform
// the engine refuses to start.
#include "tessarin-client/on_device_live.hpp"
#include "transcribe-speechanalyzer/engine.hpp"

namespace tessarin_client::local_apple_speech_live {

// Starts a session in `locale` on the blocking pool: "apple_speech_live_start_failed: <engine text>"
// or the join failure.
async::Task<std::expected<transcribe_speechanalyzer::AppleSpeechLiveSession, LiveBridgeError>> start_bridge_session(
    transcribe_speechanalyzer::AppleSpeechEngine& engine, std::string locale);

on_device_live::BridgeStream spawn_single_stream(transcribe_speechanalyzer::AppleSpeechEngine& engine,
                                                 transcribe_speechanalyzer::AppleSpeechLiveSession session,
                                                 int channel, async::MpscReceiver<SingleItem> input);
on_device_live::BridgeStream spawn_dual_stream(transcribe_speechanalyzer::AppleSpeechEngine& engine,
                                               transcribe_speechanalyzer::AppleSpeechLiveSession session,
                                               async::MpscReceiver<DualItem> input);

// One engine segment as a Results response with its own times (start clamped at 0, at least 50 ms).
tessarin_interface::StreamResponse segment_response(const transcribe_speechanalyzer::AppleSpeechSegment& segment);

}  // namespace tessarin_client::local_apple_speech_live
