// The runtime object: session reports become front-end events and keep the plugin's records.
#include "transcription-plugin/capture_runtime.hpp"

#include <gtest/gtest.h>
#include <json/write.hpp>
#include <nlohmann/json.hpp>

#include <mutex>
#include <tuple>

namespace transcription_plugin {
namespace {

namespace lc = listener_core;

struct Fixture {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  int pauses = 0;
  int after_stops = 0;
  // (session id, verdict, events emitted before the call)
  std::vector<std::tuple<std::string, std::optional<bool>, std::size_t>> persisted;
  std::vector<bool> tray_active;  // the degraded flag of each report
  LiveTranscriptStore transcripts;
  SessionMicIsolation isolation;
  AudioCleanupStatus cleanup;
  MediaPauseEnabled media_pause;
  CaptureRuntime runtime{hooks(), transcripts, isolation, cleanup, media_pause};

  CaptureRuntimeHooks hooks() {
    CaptureRuntimeHooks h;
    h.emit = [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), nlohmann::json::parse(payload));
    };
    h.vault_dir = [] { return std::filesystem::path("/vault"); };
    h.pause_media = [this] { ++pauses; };
    h.after_stop = [this] { ++after_stops; };
    h.persist_mic_isolation = [this](const std::string& id, std::optional<bool> verdict) {
      std::lock_guard lock(mutex);
      persisted.emplace_back(id, verdict, events.size());
    };
    h.tray_session_active = [this](bool degraded) { tray_active.push_back(degraded); };
    return h;
  }
  nlohmann::json last() { return events.back().second; }
  void started(const std::string& id, bool requested, bool active) {
    runtime.runtime_emit_lifecycle(lc::SessionActive{id, std::nullopt, requested ? lc::TranscriptionMode::live
                                                                                 : lc::TranscriptionMode::batch,
                                                     active ? lc::TranscriptionMode::live : lc::TranscriptionMode::batch});
  }
  void stopped(const std::string& id) { runtime.runtime_emit_lifecycle(lc::SessionInactive{id, std::nullopt, std::nullopt}); }
  void isolated(const std::string& id, bool value) {
    runtime.runtime_emit_data(lc::DataEvent{lc::DataEvent::Kind::mic_isolated, id, 0, 0, value, 0});
  }
};

transcript::LiveTranscriptSegment segment(std::string id, std::int64_t start, std::int64_t end, std::string text = "") {
  transcript::LiveTranscriptSegment s;
  s.id = std::move(id);
  s.start_ms = start;
  s.end_ms = end;
  s.text = std::move(text);
  return s;
}

TEST(CaptureRuntimeTest, StopOfAnUnknownSessionReportsNothingLiveAndForgetsIsolation) {
  Fixture f;
  f.isolation.record("s1", true);
  f.stopped("s1");
  EXPECT_EQ(f.events.back().first, "plugin:transcription:capture-lifecycle-event");
  EXPECT_EQ(f.last(), nlohmann::json::parse(R"({"type":"stopped","session_id":"s1","chunked_audio":true,"audio_path":null,
      "requested_live_transcription":false,"live_transcription_active":false,"error":null})"));
  EXPECT_FALSE(f.isolation.get("s1"));
  EXPECT_EQ(f.after_stops, 1);
}

TEST(CaptureRuntimeTest, TheFoldedIsolationVerdictIsPersistedBeforeTheStopIsAnnounced) {
  Fixture f;
  struct Case {
    std::string session;
    std::vector<bool> reports;
    std::optional<bool> verdict;
  };
  const Case cases[] = {{"all", {true, true, true}, true}, {"one-not", {true, false, true}, false}, {"none", {}, std::nullopt}};
  for (const auto& c : cases) {
    f.started(c.session, false, false);
    for (bool report : c.reports) f.isolated(c.session, report);
    const auto before_stop = f.events.size();
    f.stopped(c.session);
    ASSERT_FALSE(f.persisted.empty());
    EXPECT_EQ(f.persisted.back(), std::make_tuple(c.session, c.verdict, before_stop)) << c.session;
    EXPECT_EQ(f.isolation.get(c.session), c.verdict);
  }
}

TEST(CaptureRuntimeTest, RepeatedStartKeepsSegmentsAndIsolation) {
  Fixture f;
  f.started("s1", true, true);
  EXPECT_EQ(f.pauses, 1);
  EXPECT_EQ(f.tray_active, std::vector<bool>{false});
  f.runtime.emit_transcript_segment_delta("s1", {{segment("a", 0, 10)}, {}});
  f.isolated("s1", true);
  f.started("s1", true, false);
  auto entry = f.transcripts.find("s1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->segments.size(), 1u);
  EXPECT_EQ(entry->mic_isolated, true);
  EXPECT_FALSE(entry->live_transcription_active);
  f.stopped("s1");
  EXPECT_EQ(f.last()["requested_live_transcription"], true);
  EXPECT_EQ(f.last()["live_transcription_active"], false);
  EXPECT_EQ(f.isolation.get("s1"), true);
  EXPECT_FALSE(f.transcripts.find("s1"));
}

TEST(CaptureRuntimeTest, TrayHearsEachStartWithItsDegradedFlagBeforeTheFrontEnd) {
  Fixture f;
  f.runtime.runtime_emit_lifecycle(lc::SessionActive{"s1", lc::DegradedError::stream_error("lost"),
                                                     lc::TranscriptionMode::live, lc::TranscriptionMode::batch});
  EXPECT_EQ(f.tray_active, std::vector<bool>{true});
  EXPECT_EQ(f.last()["type"], "started");
  f.started("s2", true, true);
  EXPECT_EQ(f.tray_active, (std::vector<bool>{true, false}));
  f.stopped("s2");
  EXPECT_EQ(f.tray_active.size(), 2u);  // a stop goes through the after-stop job
}

TEST(CaptureRuntimeTest, IsolationIsTheConjunctionOfReports) {
  const std::vector<std::pair<std::vector<bool>, std::optional<bool>>> cases = {
      {{true, false, true}, false}, {{true, true}, true}, {{}, std::nullopt}};
  for (const auto& [reports, expected] : cases) {
    Fixture f;
    for (bool report : reports) f.isolated("s1", report);
    f.stopped("s1");
    EXPECT_EQ(f.isolation.get("s1"), expected);
  }
}

TEST(CaptureRuntimeTest, ProgressReportsBecomeStatusEvents) {
  Fixture f;
  using Kind = lc::ProgressEvent::Kind;
  f.runtime.runtime_emit_progress({Kind::audio_initializing, "s1", {}, {}});
  f.runtime.runtime_emit_progress({Kind::audio_ready, "s1", "mic", {}});
  f.runtime.runtime_emit_progress({Kind::connecting, "s1", {}, {}});
  f.runtime.runtime_emit_progress({Kind::connected, "s1", {}, "deepgram"});
  ASSERT_EQ(f.events.size(), 4u);
  for (const auto& [name, payload] : f.events) EXPECT_EQ(name, "plugin:transcription:capture-status-event");
  EXPECT_EQ(f.events[0].second, nlohmann::json::parse(R"({"type":"audio_initializing","session_id":"s1"})"));
  EXPECT_EQ(f.events[1].second, nlohmann::json::parse(R"({"type":"audio_ready","session_id":"s1","device":"mic"})"));
  EXPECT_EQ(f.events[2].second, nlohmann::json::parse(R"({"type":"connecting","session_id":"s1"})"));
  EXPECT_EQ(f.events[3].second, nlohmann::json::parse(R"({"type":"connected","session_id":"s1","adapter":"deepgram"})"));
}

TEST(CaptureRuntimeTest, MediaPauseOnlyWhileEnabled) {
  Fixture f;
  f.media_pause.set(false);
  f.started("s1", false, false);
  EXPECT_EQ(f.pauses, 0);
}

TEST(CaptureRuntimeTest, SegmentDeltasReplaceRemoveSortAndCap) {
  std::vector<transcript::LiveTranscriptSegment> segments;
  apply_segment_delta(segments, {{segment("b", 5, 9), segment("a", 5, 9), segment("c", 1, 2)}, {}});
  apply_segment_delta(segments, {{segment("a", 0, 3, "new")}, {"c", "missing"}});
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].id, "a");
  EXPECT_EQ(segments[0].text, "new");
  EXPECT_EQ(segments[1].id, "b");

  segments.clear();
  for (int i = 0; i < 250; ++i) apply_segment_delta(segments, {{segment("s" + std::to_string(1000 + i), i, i + 1)}, {}});
  ASSERT_EQ(segments.size(), kLiveSegmentLimit);
  EXPECT_EQ(segments.front().id, "s1050");
  EXPECT_EQ(segments.back().id, "s1249");
}

TEST(CaptureRuntimeTest, OnlyCleanupOutcomesAreKept) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"audio_deletion_failed: disk full", true},  {"audio_recovery_failed:x", true},
      {"audio_recovery_completed", true},          {"audio_deletion_completed", true},
      {"audio_deletion_failed", false},            {"audio_deletion_completed now", false},
      {"audio_storage_unavailable: gone", false},
  };
  for (const auto& [text, kept] : cases) {
    Fixture f;
    f.runtime.runtime_emit_error(lc::AudioError{"s1", text, std::nullopt, false});
    EXPECT_EQ(f.cleanup.snapshot().contains("s1"), kept) << text;
    EXPECT_EQ(f.last()["type"], "audio_error") << text;
  }
  AudioCleanupStatus status;
  status.record("s1", "audio_recovery_completed");
  status.record("s1", "audio_deletion_completed");
  status.acknowledge("s1", "audio_recovery_completed");
  EXPECT_EQ(status.snapshot().size(), 1u);
  status.acknowledge("s1", "audio_deletion_completed");
  EXPECT_TRUE(status.snapshot().empty());
}

}  // namespace
}  // namespace transcription_plugin

namespace transcription_plugin {
namespace {

// The same reports through the owned and the borrowed emit give the same texts in the same order
// (a short payload after a long one in the reused buffer included), and a segment delta reaches the
// page only once the store holds it.
TEST(CaptureRuntimeTest, BorrowedPayloadsAreTheOwnedTexts) {
  struct Side {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::size_t> stored_segments;  // the store's segment count at each emit
    LiveTranscriptStore transcripts;
    std::optional<CaptureRuntime> runtime;
  };
  const auto run = [](bool borrowed) {
    auto side = std::make_unique<Side>();
    CaptureRuntimeHooks h;
    auto record = [s = side.get()](std::string_view name, std::string_view payload) {
      s->texts.emplace_back(std::string(name), std::string(payload));
      const auto entry = s->transcripts.find("s1");
      s->stored_segments.push_back(entry ? entry->segments.size() : 0);
    };
    if (borrowed) h.emit_borrowed = record;
    h.emit = [record](std::string_view name, std::string payload) { record(name, payload); };
    side->runtime.emplace(h, side->transcripts, SessionMicIsolation{}, AudioCleanupStatus{}, MediaPauseEnabled{});
    auto& r = *side->runtime;
    r.runtime_emit_lifecycle(lc::SessionActive{"s1", std::nullopt, lc::TranscriptionMode::live, lc::TranscriptionMode::live});
    r.emit_transcript_segment_delta("s1", {{segment("a", 0, 9, std::string(300, 'w') + "\"\n\u00e9")}, {}});
    r.runtime_emit_data(lc::DataEvent{lc::DataEvent::Kind::amplitude, "s1", 250, 4000, false, 0});
    r.emit_connected("s1", "deepgram");
    r.emit_transcript_segment_delta("s1", {{segment("b", 10, 12, "hi")}, {"a"}});
    r.runtime_emit_lifecycle(lc::SessionInactive{"s1", std::nullopt, std::nullopt});
    return side;
  };
  const auto owned = run(false);
  const auto borrowed = run(true);
  EXPECT_EQ(borrowed->texts, owned->texts);
  EXPECT_EQ(borrowed->stored_segments, owned->stored_segments);
  ASSERT_EQ(borrowed->stored_segments.size(), 6u);
  EXPECT_EQ(borrowed->stored_segments[1], 1u);
}


// The transcript delta is written from the listener's words in place: the text is the one of the
// owned event, with escapes, an absent speaker and empty lists.
TEST(CaptureRuntimeTest, TranscriptDeltaIsTheOwnedEventsText) {
  transcript::TranscriptDelta delta;
  delta.new_words = {{"w1", "say \"hi\"\n", 10, 20, 1, transcript::WordState::final, 2},
                     {"w2", "\u00e9t\u00e9", 30, 40, 0, transcript::WordState::final, std::nullopt}};
  delta.replaced_ids = {"w0"};
  delta.partials = {{"next", 50, 60, 1, std::nullopt}};
  for (const auto& sent : {delta, transcript::TranscriptDelta{}}) {
    std::vector<std::string> texts;
    CaptureRuntimeHooks h;
    h.emit = [&](std::string_view, std::string payload) { texts.push_back(std::move(payload)); };
    CaptureRuntime runtime(h, LiveTranscriptStore{}, SessionMicIsolation{}, AudioCleanupStatus{}, MediaPauseEnabled{});
    runtime.emit_transcript_delta("s1", sent);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], json::to_text(CaptureDataEvent{data::TranscriptDelta{"s1", sent}}));
  }
}

}  // namespace
}  // namespace transcription_plugin
