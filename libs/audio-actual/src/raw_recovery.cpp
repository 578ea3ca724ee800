#include "audio-actual/raw_recovery.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <audio-utils/wav.hpp>
#include <base/log.hpp>
#include <brevanto-flac/flac.hpp>

#include "audio-actual/raw_manifest.hpp"
#include "audio-actual/raw_tap.hpp"

namespace audio_actual {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "audio_actual::capture";

struct SegmentName {
  RawTrack track;
  std::uint64_t start_unix_ms;
};

// "<stem>.<decimal start>.wav" with one of the two track stems; anything else is not a segment.
std::optional<SegmentName> parse_segment_name(std::string_view name) {
  constexpr std::string_view kExtension = ".wav";
  if (!name.ends_with(kExtension)) return std::nullopt;
  name.remove_suffix(kExtension.size());
  for (const RawTrack track : {RawTrack::Mic, RawTrack::System}) {
    const std::string prefix = std::string(raw_track_stem(track)) + ".";
    if (!name.starts_with(prefix)) continue;
    const auto digits = name.substr(prefix.size());
    std::uint64_t start = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return SegmentName{track, start};
  }
  return std::nullopt;
}

// The header rewritten from the samples on disk and flushed, and a sidecar describing what is there.
std::expected<void, std::string> close_torn_segment(const fs::path& wav, const SegmentName& name,
                                                    const fs::path& sidecar) {
  auto writer = audio_utils::WavWriter::append(wav);
  if (!writer) return std::unexpected(writer.error());
  const auto spec = writer->spec();
  const std::uint64_t samples = writer->samples_written();
  if (auto synced = writer->sync(); !synced) return synced;
  if (auto closed = writer->finalize(); !closed) return closed;
  RawSegmentInfo info;
  info.track = raw_track_value(name.track);
  info.file = wav.filename().string();
  info.sample_rate = spec.sample_rate;
  info.channels = spec.channels;
  info.start_unix_ms = name.start_unix_ms;
  info.samples = samples;
  return write_sidecar(sidecar, info);
}

}  // namespace

void finish_interrupted_raw_segments(const fs::path& dir) {
  std::vector<std::pair<fs::path, SegmentName>> segments;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (!fs::is_regular_file(it->symlink_status(status_ec)) || status_ec) continue;
    if (auto name = parse_segment_name(it->path().filename().native())) segments.emplace_back(it->path(), *name);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    base::log::warn(kTarget, "raw_audio_recovery_failed", {{"file", dir.string()}, {"error", ec.message()}});
  }
  for (const auto& [wav, name] : segments) {
    auto sidecar = wav;
    sidecar.replace_extension("json");
    std::expected<void, std::string> done;
    std::error_code exists_ec;
    if (!fs::exists(sidecar, exists_ec)) done = close_torn_segment(wav, name, sidecar);
    if (done) {
      auto converted = brevanto_flac::convert_segment_to_flac(wav);
      if (converted) {
        base::log::info(kTarget, "raw_audio_segment_recovered",
                        {{"file", converted->path.string()}, {"samples", converted->samples}});
        continue;
      }
      done = std::unexpected(converted.error().message);
    }
    base::log::warn(kTarget, "raw_audio_recovery_failed", {{"file", wav.string()}, {"error", done.error()}});
  }
}

}  // namespace audio_actual
