#pragma once
// The Sorvel engine's live stream over the on-device stream task (on_device_live.hpp): the engine
// gives text without times, so each result spans the audio handed over with it (at least 50 ms) and
// its words are laid evenly over it. On this platform the engine refuses to start.
#include "tessarin-client/on_device_live.hpp"
#include "transcribe-sorvel/engine.hpp"

namespace tessarin_client::local_sorvel_live {

// Starts a session on the blocking pool: "sorvel_live_start_failed: <engine text>" or the join failure.
async::Task<std::expected<transcribe_sorvel::SorvelLiveSession, LiveBridgeError>> start_bridge_session(
    transcribe_sorvel::SorvelEngine& engine, transcribe_sorvel::SorvelModel model);

on_device_live::BridgeStream spawn_single_stream(transcribe_sorvel::SorvelEngine& engine,
                                                 transcribe_sorvel::SorvelLiveSession session,
                                                 transcribe_sorvel::SorvelModel model, int channel,
                                                 async::MpscReceiver<SingleItem> input);
on_device_live::BridgeStream spawn_dual_stream(transcribe_sorvel::SorvelEngine& engine,
                                               transcribe_sorvel::SorvelLiveSession session,
                                               transcribe_sorvel::SorvelModel model,
                                               async::MpscReceiver<DualItem> input);

// One engine segment as a final-or-interim Results response over [start, start + max(duration, 0.05)).
tessarin_interface::StreamResponse segment_response(const transcribe_sorvel::SorvelSegment& segment,
                                                    transcribe_sorvel::SorvelModel model, double start,
                                                    double duration);

}  // namespace tessarin_client::local_sorvel_live
