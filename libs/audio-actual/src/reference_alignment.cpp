#include "audio-actual/reference_alignment.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <base/log.hpp>
#include <base/log_fields.hpp>

namespace audio_actual {
namespace {

constexpr const char* kTarget = "audio_actual::capture";

using audio_sync::ProbeLowEnergy;
using audio_sync::ProbeMeasured;
using audio_sync::ProbeNoEstimate;
using audio_sync::ProbeRejected;
using audio_sync::ProbeSnapshot;
using audio_sync::ProbeState;

// The alignment a snapshot asks for: the stable lag while the probe holds a lock, else none.
ReferenceAlignment wanted_alignment(const ProbeSnapshot& snapshot) {
  if (snapshot.state != ProbeState::Locked && snapshot.state != ProbeState::Holdover) return {};
  return ReferenceAlignment::from_stable_lag(snapshot.stable_lag_samples);
}

std::uint64_t mic_delay(const ReferenceAlignment& a) {
  return a.kind == ReferenceAlignment::Kind::DelayMic ? a.samples : 0;
}
std::uint64_t speaker_delay(const ReferenceAlignment& a) {
  return a.kind == ReferenceAlignment::Kind::DelaySpeaker ? a.samples : 0;
}

template <class T>
void add_if(std::vector<base::log::Field>& fields, const char* name, const std::optional<T>& value) {
  if (value) fields.emplace_back(name, *value);
}

}  // namespace

std::string ReferenceAlignment::to_string() const {
  switch (kind) {
    case Kind::None: return "None";
    case Kind::DelayMic: return "DelayMic(" + std::to_string(samples) + ")";
    case Kind::DelaySpeaker: return "DelaySpeaker(" + std::to_string(samples) + ")";
  }
  return "None";
}

ReferenceAlignment ReferenceAlignment::from_stable_lag(std::optional<std::int64_t> lag) {
  if (!lag || *lag == 0) return {};
  if (*lag > 0) return {Kind::DelaySpeaker, static_cast<std::uint64_t>(*lag)};
  return {Kind::DelayMic, static_cast<std::uint64_t>(-*lag)};
}

std::vector<float> DelayLine::process(std::span<const float> input, std::uint64_t delay) {
  const std::size_t d = static_cast<std::size_t>(std::min<std::uint64_t>(delay, max_delay_));
  const std::size_t cap = max_delay_ + 1;
  std::vector<float> out;
  out.reserve(input.size());
  for (float x : input) {
    if (history_.size() < cap) {
      history_.push_back(x);
    } else {
      history_[head_] = x;
      head_ = (head_ + 1) % cap;
    }
    const std::size_t size = history_.size();
    if (size > d) {
      // The newest sample sits just before head_ (or at the end while the ring is filling).
      const std::size_t newest = size < cap ? size - 1 : (head_ + cap - 1) % cap;
      out.push_back(history_[(newest + cap - d) % cap]);
    } else {
      out.push_back(0.0f);
    }
  }
  return out;
}

bool probe_logging_enabled(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

AlignmentState::AlignmentState(std::uint32_t sample_rate, bool log_probe, audio_sync::AudioSyncProbe::Estimate estimate)
    : sample_rate_(sample_rate),
      probe_(audio_sync::SyncProbeConfig::for_rate(sample_rate), std::move(estimate)),
      mic_line_(probe_.max_lag()),
      speaker_line_(probe_.max_lag()),
      log_probe_(log_probe) {}

AlignmentState new_alignment_state(std::uint32_t sample_rate) {
  return AlignmentState(sample_rate, probe_logging_enabled(std::getenv("AUDIO_SYNC_PROBE")));
}

AlignedPair AlignmentState::align_pair(std::span<const float> speaker, std::span<const float> mic) {
  bool changed = false;
  try {
    const auto outcome = probe_.push(speaker, mic);
    follow(outcome, changed);
  } catch (...) {
    // The pair still passes the delay lines with the alignment it had.
    base::log::error(kTarget, "audio_sync_probe_panicked");
  }
  AlignedPair out;
  out.mic = mic_line_.process(mic, mic_delay(alignment_));
  out.speaker = speaker_line_.process(speaker, speaker_delay(alignment_));
  out.changed = changed;
  return out;
}

void AlignmentState::follow(const audio_sync::ProbeOutcome& outcome, bool& changed) {
  const ProbeSnapshot* snapshot = audio_sync::snapshot_of(outcome);
  if (snapshot == nullptr) return;
  const auto wanted = wanted_alignment(*snapshot);
  if (wanted != alignment_) {
    // Milliseconds as the f32 they are reported in.
    auto ms = [rate = static_cast<float>(sample_rate_)](std::uint64_t samples) {
      return static_cast<double>(static_cast<float>(samples) / rate * 1000.0f);
    };
    std::vector<base::log::Field> fields{
        {"previous_alignment", alignment_.to_string()},
        {"alignment", wanted.to_string()},
        {"mic_delay_samples", mic_delay(wanted)},
        {"speaker_delay_samples", speaker_delay(wanted)},
        {"mic_delay_ms", ms(mic_delay(wanted))},
        {"speaker_delay_ms", ms(speaker_delay(wanted))},
    };
    add_if(fields, "stable_lag_samples", snapshot->stable_lag_samples);
    fields.emplace_back("state", std::string(audio_sync::to_string(snapshot->state)));
    base::log::emit_fields(base::log::Level::info, kTarget, "aec_reference_alignment_changed", std::move(fields));
    alignment_ = wanted;
    changed = true;
  }
  if (log_probe_ && (snapshot->state != logged_state_ || snapshot->stable_lag_samples != logged_stable_lag_)) {
    log_outcome(outcome);
    logged_state_ = snapshot->state;
    logged_stable_lag_ = snapshot->stable_lag_samples;
  }
}

void AlignmentState::log_outcome(const audio_sync::ProbeOutcome& outcome) {
  std::vector<base::log::Field> fields;
  auto common = [&](double time, const ProbeSnapshot& s) {
    fields.emplace_back("capture_time_sec", time);
    fields.emplace_back("state", std::string(audio_sync::to_string(s.state)));
    add_if(fields, "stable_lag_samples", s.stable_lag_samples);
  };
  auto as_double = [](std::optional<float> v) { return v ? std::optional<double>(*v) : std::nullopt; };
  if (const auto* m = std::get_if<ProbeMeasured>(&outcome)) {
    common(m->capture_time_sec, m->snapshot);
    add_if(fields, "candidate_lag_samples", m->snapshot.candidate_lag_samples);
    fields.emplace_back("accepted_window_count", m->snapshot.accepted_window_count);
    add_if(fields, "confidence", as_double(m->snapshot.confidence));
    fields.emplace_back("peak_ratio", static_cast<double>(m->peak_ratio));
    fields.emplace_back("distinctiveness", static_cast<double>(m->distinctiveness));
    if (m->drift) fields.emplace_back("drift_ppm", static_cast<double>(m->drift->ppm));
  } else if (const auto* r = std::get_if<ProbeRejected>(&outcome)) {
    common(r->capture_time_sec, r->snapshot);
    add_if(fields, "candidate_lag_samples", r->snapshot.candidate_lag_samples);
    fields.emplace_back("accepted_window_count", r->snapshot.accepted_window_count);
    add_if(fields, "confidence", as_double(r->snapshot.confidence));
    fields.emplace_back("reason", r->reason.to_string());
    fields.emplace_back("peak_ratio", static_cast<double>(r->peak_ratio));
    fields.emplace_back("distinctiveness", static_cast<double>(r->distinctiveness));
  } else if (const auto* l = std::get_if<ProbeLowEnergy>(&outcome)) {
    common(l->capture_time_sec, l->snapshot);
    fields.emplace_back("accepted_window_count", l->snapshot.accepted_window_count);
    fields.emplace_back("reference_rms", static_cast<double>(l->reference_rms));
    fields.emplace_back("observed_rms", static_cast<double>(l->observed_rms));
  }
  base::log::emit_fields(base::log::Level::info, kTarget, "audio_sync_probe", std::move(fields));
}

}  // namespace audio_actual
