#include "listener-core/recorder/sink.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <async/clock.hpp>
#include <mp3/frames.hpp>

#include "listener-core/recorder/disk.hpp"
#include "listener-core/recorder/wav.hpp"

namespace listener_core {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

ChunkError fs_error(const std::error_code& ec, const fs::path& path) { return ChunkError{ec.message() + ": " + path.string()}; }
ChunkError text_error(std::string text) { return ChunkError{std::move(text)}; }

// "\040" and the like in mountinfo paths.
std::string unescape_mount_path(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 3 < raw.size()) {
      const std::string digits = raw.substr(i + 1, 3);
      if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return out;
}

bool is_leading_path(const fs::path& prefix, const fs::path& path) {
  auto p = path.begin();
  for (auto it = prefix.begin(); it != prefix.end(); ++it, ++p) {
    if (it->empty()) continue;  // trailing separator
    if (p == path.end() || *p != *it) return false;
  }
  return true;
}

std::size_t component_count(const fs::path& path) {
  return static_cast<std::size_t>(std::count_if(path.begin(), path.end(), [](const fs::path& c) { return !c.empty(); }));
}

std::uint64_t frames_to_ms(std::uint64_t frames) { return frames * 1000 / kSinkSampleRate; }

}  // namespace

std::vector<MountedVolume> system_volumes() {
  std::vector<MountedVolume> volumes;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    if (!(fields >> id >> parent >> device >> root >> mount_point)) continue;
    const auto path = unescape_mount_path(mount_point);
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) continue;
    volumes.push_back({path, static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize});
  }
  return volumes;
}

namespace {

// The volume holding `dir` (a real path): the deepest mount leading to it, the last listed of equals.
std::optional<MountedVolume> volume_of(const fs::path& dir, const std::vector<MountedVolume>& volumes) {
  std::optional<MountedVolume> chosen;
  std::size_t chosen_depth = 0;
  for (const auto& volume : volumes) {
    std::error_code mount_ec;
    const auto mount = fs::canonical(volume.mount_path, mount_ec);
    if (mount_ec || !is_leading_path(mount, dir)) continue;
    const auto depth = component_count(mount);
    if (!chosen || depth >= chosen_depth) {
      chosen = volume;
      chosen_depth = depth;
    }
  }
  return chosen;
}

std::expected<void, ChunkError> check_free_bytes(std::uint64_t free_bytes) {
  if (free_bytes < kStorageLimitBytes) return std::unexpected(text_error(std::string(kLowDiskText)));
  return {};
}

// The bytes of the regular files in "audio-recovery" (none when it cannot be listed; a listing that
// fails part-way counts what it saw).
std::uint64_t recovery_bytes(const fs::path& dir) {
  std::uint64_t used = 0;
  std::error_code list_ec;
  for (fs::directory_iterator it(dir / kRecoveryDirName, list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
    std::error_code size_ec;
    const auto status = it->symlink_status(size_ec);
    if (size_ec || !fs::is_regular_file(status)) continue;
    const auto size = it->file_size(size_ec);
    if (!size_ec) used += size;
  }
  return used;
}

// The same sum without allocating: the folder's entries read into a buffer on the stack.
std::uint64_t recovery_bytes_in_place(const char* recovery_dir) {
  const int fd = ::open(recovery_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t used = 0;
  alignas(dirent64) char entries[4096];
  for (;;) {
    const auto got = ::getdents64(fd, entries, sizeof entries);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
        used += static_cast<std::uint64_t>(info.st_size);
      }
    }
  }
  ::close(fd);
  return used;
}

std::expected<void, ChunkError> check_recovery_bytes(std::uint64_t used) {
  if (used >= kStorageLimitBytes) return std::unexpected(text_error(std::string(kRecoveryFullText)));
  return {};
}

}  // namespace

std::expected<void, ChunkError> check_audio_storage(const fs::path& session_dir, const VolumeLister& volumes) {
  std::error_code ec;
  const auto dir = fs::canonical(session_dir, ec);
  if (ec) return std::unexpected(fs_error(ec, session_dir));
  if (const auto chosen = volume_of(dir, volumes()); chosen) {
    if (auto checked = check_free_bytes(chosen->free_bytes); !checked) return checked;
  }
  return check_recovery_bytes(recovery_bytes(dir));
}

// check_audio_storage on the system's mounts, cheap enough for every 5 s: the session's volume is
// found as that check finds it, then only its free space is asked (one statvfs) and the recovery
// folder summed in place. The volume is found again when the mount table changed (the kernel marks
// an open /proc/self/mountinfo with POLLPRI), when the session folder's path leads to another folder
// or when the volume cannot be asked.
class SessionAudioSink::StorageWatch {
 public:
  explicit StorageWatch(fs::path session_dir)
      : session_dir_(std::move(session_dir)),
        recovery_dir_(session_dir_ / kRecoveryDirName),
        mount_table_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}
  ~StorageWatch() {
    if (mount_table_ >= 0) ::close(mount_table_);
  }
  StorageWatch(const StorageWatch&) = delete;
  StorageWatch& operator=(const StorageWatch&) = delete;

  std::expected<void, ChunkError> check() {
    struct statvfs info {};
    if (!found_ || mount_table_changed() || !same_folder() ||
        (volume_ && ::statvfs(volume_->c_str(), &info) != 0)) {
      return find_and_check();
    }
    if (volume_) {
      if (auto checked = check_free_bytes(static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize); !checked) return checked;
    }
    return check_recovery_bytes(recovery_bytes_in_place(recovery_dir_.c_str()));
  }

 private:
  std::expected<void, ChunkError> find_and_check() {
    found_ = false;
    if (mount_table_ >= 0) (void)mount_table_changed();  // the table read below is the current one
    std::error_code ec;
    const auto dir = fs::canonical(session_dir_, ec);
    if (ec) return std::unexpected(fs_error(ec, session_dir_));
    struct stat folder {};
    if (::stat(session_dir_.c_str(), &folder) != 0) return check_audio_storage(session_dir_, system_volumes);
    const auto chosen = volume_of(dir, system_volumes());
    volume_.reset();
    if (chosen) volume_ = chosen->mount_path;
    folder_ = {folder.st_dev, folder.st_ino};
    found_ = mount_table_ >= 0;  // without the table's marks every check is a full one
    if (chosen) {
      if (auto checked = check_free_bytes(chosen->free_bytes); !checked) return checked;
    }
    return check_recovery_bytes(recovery_bytes_in_place(recovery_dir_.c_str()));
  }

  bool mount_table_changed() const {
    pollfd table{mount_table_, POLLPRI, 0};
    return ::poll(&table, 1, 0) != 0 && (table.revents & (POLLPRI | POLLERR)) != 0;
  }

  bool same_folder() const {
    struct stat folder {};
    return ::stat(session_dir_.c_str(), &folder) == 0 && folder.st_dev == folder_.first && folder.st_ino == folder_.second;
  }

  fs::path session_dir_;
  fs::path recovery_dir_;  // resolves as beneath the folder's real path
  int mount_table_;
  bool found_ = false;
  std::optional<fs::path> volume_;  // the mount path of the session's volume; none: no mount leads to it
  std::pair<dev_t, ino_t> folder_{};
};

// ---- Mp3FrameWriter

std::expected<Mp3FrameWriter, ChunkError> Mp3FrameWriter::open(const fs::path& path, bool append) {
  // A writer that stopped part-way through a frame (a full disk, a crash) left it torn: the new frames
  // start where the last whole one ends.
  if (append) {
    std::error_code exists_ec;
    if (fs::exists(path, exists_ec)) {
      if (auto cut = mp3::trim_to_whole_frames(path); !cut) return std::unexpected(text_error(cut.error()));
    }
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return std::unexpected(text_error(mp3::os_error_text(errno) + ": " + path.string()));
  return Mp3FrameWriter(mp3::BufferedFile(fd), path);
}

std::expected<void, ChunkError> Mp3FrameWriter::write(std::span<const std::uint8_t> frame) {
  // After a failed write no later frame can follow on from the hole.
  if (failed_) return std::unexpected(*failed_);
  if (auto written = file_.write(frame); !written) {
    failed_ = text_error(written.error());
    return std::unexpected(*failed_);
  }
  return {};
}

std::expected<void, ChunkError> Mp3FrameWriter::flush() {
  if (failed_) return std::unexpected(*failed_);
  if (auto flushed = file_.flush(); !flushed) {
    failed_ = text_error(flushed.error());
    return std::unexpected(*failed_);
  }
  return {};
}

std::expected<mp3::BufferedFile, ChunkError> Mp3FrameWriter::finish() && {
  if (auto flushed = flush(); !flushed) {
    // The file ends on its last whole frame (the buffer holds only bytes that follow on).
    file_.close();
    (void)mp3::trim_to_whole_frames(path_);
    return std::unexpected(flushed.error());
  }
  return std::move(file_);
}

// ---- SessionEncoder

namespace {

constexpr std::size_t kKeptFrames = 128;  // 4.6 s at 576 samples a frame: the lead-in and its carriers
constexpr std::uint64_t kDecoderDelay = 529;  // an MP3 decoder's synthesis filter lags by this much

}  // namespace

SessionEncoder::SessionEncoder(mp3::Mp3Encoder encoder)
    : encoder_(std::move(encoder)), recent_(kKeptFrames) {
  frame_samples_ = static_cast<std::uint64_t>(std::max(1, encoder_.frame_samples()));
  // LAME starts its stream with one frame of silence (room for its tag) and delays the input by its
  // encoder delay; the decoder adds its own.
  stream_delay_ = frame_samples_ + static_cast<std::uint64_t>(std::max(0, encoder_.encoder_delay())) + kDecoderDelay;
  for (auto& slot : recent_) slot.reserve(1024);
}

std::expected<SessionEncoder, ChunkError> SessionEncoder::create() {
  auto encoder = mp3::Mp3Encoder::create(kSinkSampleRate, 2);
  if (!encoder) return std::unexpected(text_error(encoder.error().to_string()));
  return SessionEncoder(std::move(*encoder));
}

std::expected<void, ChunkError> SessionEncoder::encode(std::span<const float> channel1, std::span<const float> channel2) {
  const std::uint64_t n = std::max(channel1.size(), channel2.size());
  if (n == 0) return {};
  scratch_.clear();
  if (auto encoded = encoder_.encode_stereo_f32(channel1, channel2, scratch_); !encoded) {
    return std::unexpected(text_error(encoded.error().to_string()));
  }
  encoded_any_ = true;
  samples_in_ += n;
  splitter_.push(scratch_);
  return {};
}

std::expected<void, ChunkError> SessionEncoder::flush() {
  if (!encoded_any_) return {};  // LAME complains when flushed without input
  encoded_any_ = false;
  scratch_.clear();
  if (auto flushed = encoder_.flush_to_end(scratch_); !flushed) return std::unexpected(text_error(flushed.error().to_string()));
  splitter_.push(scratch_);
  last_frame_ = frames_holding(samples_in_);
  return {};
}

std::optional<std::span<const std::uint8_t>> SessionEncoder::next_frame() {
  // After the flush the stream ends with the frame that holds the last input sample: the frames
  // after it hold only the encoder's padding.
  if (last_frame_ && frames_out_ >= *last_frame_) return std::nullopt;
  auto frame = splitter_.next();
  if (!frame) return std::nullopt;
  auto& slot = recent_[frames_out_ % recent_.size()];
  slot.assign(frame->begin(), frame->end());
  ++frames_out_;
  return std::span<const std::uint8_t>(slot);
}

std::uint64_t SessionEncoder::frames_holding(std::uint64_t sample) const {
  return (sample + stream_delay_ + frame_samples_ - 1) / frame_samples_;
}

std::span<const std::uint8_t> SessionEncoder::kept(std::uint64_t index) const { return recent_[index % recent_.size()]; }

std::uint64_t SessionEncoder::frame_starting_near(std::uint64_t sample, bool held_before) const {
  // In the stream's decoded timeline, where its leading tag frame and the delays come first.
  const std::uint64_t decoded = sample + stream_delay_;
  if (!held_before) return decoded / frame_samples_;
  return (decoded + frame_samples_ / 2) / frame_samples_;
}

const std::vector<std::span<const std::uint8_t>>& SessionEncoder::lead_in(std::uint64_t from_frame, bool run_in) {
  lead_in_.clear();
  const std::uint64_t oldest = frames_out_ > recent_.size() ? frames_out_ - recent_.size() : 0;
  const std::uint64_t first = std::max(oldest, from_frame);
  if (first >= frames_out_) return lead_in_;
  // The frames before the first whose data area holds the reservoir bytes it reads, oldest first.
  std::uint32_t needed = mp3::main_data_begin(kept(first));
  std::uint64_t from = first;
  while (needed > 0 && from > oldest) {
    --from;
    const auto room = mp3::main_data_room(kept(from));
    needed = room >= needed ? 0 : needed - room;
  }
  if (run_in && from == first && first > oldest) --from;
  carriers_.resize(first - from);
  for (std::uint64_t i = from; i < first; ++i) {
    auto& carrier = carriers_[i - from];
    const auto frame = kept(i);
    carrier.assign(frame.begin(), frame.end());
    mp3::make_silent_carrier(carrier);
    lead_in_.emplace_back(carrier);
  }
  for (std::uint64_t i = first; i < frames_out_; ++i) lead_in_.push_back(kept(i));
  return lead_in_;
}

// ---- SessionAudioSink

SessionAudioSink::SessionAudioSink(SessionAudioSink&&) noexcept = default;
SessionAudioSink& SessionAudioSink::operator=(SessionAudioSink&&) noexcept = default;
SessionAudioSink::~SessionAudioSink() {
  if (sync_thread_ && sync_thread_->thread.joinable()) sync_thread_->thread.join();
}

std::expected<void, ChunkError> SessionAudioSink::join_sync_thread() {
  if (!sync_thread_) return {};
  auto running = std::move(*sync_thread_);
  sync_thread_.reset();
  running.thread.join();
  if (!running.outcome->has_value()) return std::unexpected(text_error("recovery chunk sync thread panicked"));
  return **running.outcome;
}

// The session folder is the recovery folder's parent.
std::expected<void, ChunkError> SessionAudioSink::check_storage(const VolumeLister& volumes) {
  if (storage_watch_) return storage_watch_->check();
  return check_audio_storage(recovery_dir_.parent_path(), volumes);
}

std::expected<void, ChunkError> SessionAudioSink::open_chunk() {
  const auto lead_in = frames_to_ms(preroll_samples_);
  chunk_audio_start_ms_ = chunk_start_ms_ >= lead_in ? chunk_start_ms_ - lead_in : 0;
  const auto name = part_chunk_name({capture_started_at_, chunk_start_ms_, chunk_audio_start_ms_});
  auto writer = Mp3FrameWriter::open(recovery_dir_ / name, false);
  if (!writer) return std::unexpected(writer.error());
  // The chunk's audio starts with its lead-in; without one (the first chunk) the frames before the
  // one holding its first sample hold only the stream's leading delay.
  const auto first = encoder_->frame_starting_near(encoder_->samples_in() - preroll_samples_, preroll_samples_ > 0);
  current_chunk_ = std::move(*writer);
  chunk_first_frame_ = first;
  chunk_has_lead_in_ = preroll_samples_ > 0;
  if (encoder_->frames_out() > first) return write_chunk_lead_in();
  return {};
}

// The open chunk's first frames: from its first frame, led by the carriers it needs, to the last
// frame out. A chunk without a lead-in gets a carrier of the frame before in any case: its first
// frame then decodes whole (the decoder overlaps each frame with the one before), and a lead-in
// would have covered that.
std::expected<void, ChunkError> SessionAudioSink::write_chunk_lead_in() {
  const auto first = *chunk_first_frame_;
  chunk_first_frame_.reset();
  for (const auto frame : encoder_->lead_in(first, !chunk_has_lead_in_)) {
    if (auto written = current_chunk_->write(frame); !written) return written;
  }
  return {};
}

// One frame of the stream into every output that takes it, each whatever became of the others (the
// first failure is given); a rotated chunk is finished once it holds its last frame.
std::expected<void, ChunkError> SessionAudioSink::write_frame(std::span<const std::uint8_t> frame) {
  std::expected<void, ChunkError> outcome;
  const auto keep_first = [&](std::expected<void, ChunkError> result) {
    if (!result && outcome) outcome = std::move(result);
  };
  if (session_mp3_) keep_first(session_mp3_->write(frame));
  if (current_chunk_) {
    // A chunk still waiting for its first frame takes none before it.
    if (!chunk_first_frame_) {
      keep_first(current_chunk_->write(frame));
    } else if (encoder_->frames_out() > *chunk_first_frame_) {
      keep_first(write_chunk_lead_in());
    }
  }
  if (closing_chunk_) {
    keep_first(closing_chunk_->writer.write(frame));
    if (encoder_->frames_out() >= closing_chunk_->frames_until) keep_first(finish_closing_chunk(true));
  }
  return outcome;
}

std::expected<SessionAudioSink, ChunkError> session_audio_prepare(const fs::path& session_dir,
                                                                  std::uint64_t capture_started_at_ms,
                                                                  std::uint64_t start_ms, bool retain_audio,
                                                                  SinkOptions options) {
  std::error_code ec;
  fs::create_directories(session_dir, ec);
  if (ec) return std::unexpected(fs_error(ec, session_dir));

  const auto marker = session_dir / kDeleteMarker;
  if (retain_audio && fs::exists(fs::symlink_status(marker, ec))) {
    if (auto purged = purge_session_audio(session_dir); !purged) return std::unexpected(purged.error());
  }
  const AudioLengthDecoder decode = options.decode ? options.decode : AudioLengthDecoder(decode_audio_length);
  if (auto finished = finalize_leftover_chunks(session_dir, decode); !finished) return std::unexpected(finished.error());
  SessionAudioSink sink;
  sink.recovery_dir_ = session_dir / kRecoveryDirName;
  const auto* lister = options.volumes.target<std::vector<MountedVolume> (*)()>();
  if (lister && *lister == &system_volumes) sink.storage_watch_ = std::make_unique<SessionAudioSink::StorageWatch>(session_dir);
  auto checked = sink.storage_watch_ ? sink.storage_watch_->check() : check_audio_storage(session_dir, options.volumes);
  if (!checked) return std::unexpected(checked.error());

  if (!retain_audio) {
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(text_error(mp3::os_error_text(errno) + ": " + marker.string()));
    out.close();
    sync_file_best_effort(marker);
  } else {
    const auto has = [&](const char* name) {
      std::error_code exists_ec;
      return fs::exists(fs::symlink_status(session_dir / name, exists_ec));
    };
    if (!has("audio.mp3") && (has("audio.wav") || has("audio.ogg"))) {
      auto writers = recorder_open_writers(session_dir);
      if (!writers) return std::unexpected(writers.error());
      sink.preserved_ = writers->preserved;
      if (auto finalized = finalize_wav_to_mp3(std::move(*writers)); !finalized) return std::unexpected(finalized.error());
    }
  }

  fs::create_directories(sink.recovery_dir_, ec);
  if (ec) return std::unexpected(fs_error(ec, sink.recovery_dir_));
  if (retain_audio) {
    auto mp3 = Mp3FrameWriter::open(session_dir / "audio.mp3", true);
    if (!mp3) return std::unexpected(mp3.error());
    sink.session_mp3_ = std::move(*mp3);
  }
  auto encoder = SessionEncoder::create();
  if (!encoder) return std::unexpected(encoder.error());
  sink.encoder_ = std::move(*encoder);
  sink.capture_started_at_ = capture_started_at_ms;
  sink.chunk_start_ms_ = start_ms;
  sink.chunk_audio_start_ms_ = start_ms;
  sink.last_flush_ = sink.last_storage_check_ = async::Clock::global().now();
  sink.volumes_ = std::move(options.volumes);
  return sink;
}

std::expected<void, ChunkError> recovery_chunk_append(SessionAudioSink& sink, std::span<const float> channel1,
                                                      std::span<const float> channel2) {
  const auto now = async::Clock::global().now();
  if (now - sink.last_storage_check_ >= 5s) {
    if (auto checked = sink.check_storage(sink.volumes_); !checked) return checked;
    sink.last_storage_check_ = now;
  }
  if (!sink.current_chunk_) {
    if (auto opened = sink.open_chunk(); !opened) return opened;
  }
  if (auto encoded = sink.encoder_->encode(channel1, channel2); !encoded) return encoded;
  while (const auto frame = sink.encoder_->next_frame()) {
    if (auto written = sink.write_frame(*frame); !written) return written;
  }
  const std::uint64_t frames = std::max(channel1.size(), channel2.size());
  sink.chunk_samples_ += frames;

  // The lead-in: the last min(length, 2 s) of each block, whole blocks while they fit in 2 s.
  const std::uint64_t kept = std::min<std::uint64_t>(frames, kPrerollFrames);
  sink.preroll_samples_ += kept;
  sink.preroll_blocks_.push_back(kept);
  std::size_t left = 0;
  while (sink.preroll_samples_ > kPrerollFrames) sink.preroll_samples_ -= sink.preroll_blocks_[left++];
  sink.preroll_blocks_.erase(sink.preroll_blocks_.begin(), sink.preroll_blocks_.begin() + static_cast<std::ptrdiff_t>(left));

  if (sink.chunk_samples_ >= kChunkFrames) {
    if (auto rotated = recovery_chunk_rotate(sink, true); !rotated) return rotated;
  }
  if (now - sink.last_flush_ >= 1s) {
    if (sink.current_chunk_) {
      if (auto flushed = sink.current_chunk_->flush(); !flushed) return flushed;
    }
    if (sink.closing_chunk_) {
      if (auto flushed = sink.closing_chunk_->writer.flush(); !flushed) return flushed;
    }
    if (sink.session_mp3_) {
      if (auto flushed = sink.session_mp3_->flush(); !flushed) return flushed;
    }
    sink.last_flush_ = now;
  }
  return {};
}

void recovery_chunk_start_earlier(SessionAudioSink& sink, std::uint64_t ms) {
  if (sink.current_chunk_ || sink.chunk_samples_ > 0) return;
  sink.chunk_start_ms_ = sink.chunk_start_ms_ > ms ? sink.chunk_start_ms_ - ms : 0;
  sink.chunk_audio_start_ms_ = sink.chunk_start_ms_;
}

namespace {

// Flushes the chunk to disk, then gives it its finished name.
std::expected<void, ChunkError> sync_and_rename(mp3::BufferedFile file, const fs::path& from, const fs::path& to) {
  if (auto synced = file.sync(); !synced) {
    file.close();
    return std::unexpected(text_error(synced.error()));
  }
  std::error_code ec;
  fs::rename(from, to, ec);
  file.close();
  if (ec) return std::unexpected(fs_error(ec, from));
  sync_parent_dir(to);
  return {};
}

}  // namespace

// The rotated chunk is done: flushed, and then synced to disk and renamed (on the sync thread when
// `in_background`).
std::expected<void, ChunkError> SessionAudioSink::finish_closing_chunk(bool in_background) {
  if (!closing_chunk_) return {};
  auto closing = std::move(*closing_chunk_);
  closing_chunk_.reset();
  auto file = std::move(closing.writer).finish();
  if (!file) return std::unexpected(file.error());
  auto previous = join_sync_thread();

  std::expected<void, ChunkError> inline_outcome;
  bool started = false;
  if (in_background) {
    auto outcome = std::make_shared<std::optional<std::expected<void, ChunkError>>>();
    auto shared_file = std::make_shared<mp3::BufferedFile>(std::move(*file));
    try {
      std::thread thread([outcome, shared_file, from = closing.from, to = closing.to] {
        try {
          *outcome = sync_and_rename(std::move(*shared_file), from, to);
        } catch (...) {
        }
      });
      sync_thread_ = SessionAudioSink::SyncThread{std::move(thread), outcome};
      started = true;
    } catch (const std::system_error&) {
      file = std::move(*shared_file);  // no thread: the chunk is synced here instead
    }
  }
  if (!started) inline_outcome = sync_and_rename(std::move(*file), closing.from, closing.to);
  if (!previous) return previous;
  return inline_outcome;
}

std::expected<void, ChunkError> recovery_chunk_rotate(SessionAudioSink& sink, bool in_background) {
  if (!sink.current_chunk_) return {};
  // A chunk rotated before still waiting for its last frames gets no more of them.
  auto earlier = sink.finish_closing_chunk(in_background);
  const auto end_ms = sink.chunk_start_ms_ + frames_to_ms(sink.chunk_samples_);
  sink.closing_chunk_ = SessionAudioSink::ClosingChunk{
      std::move(*sink.current_chunk_),
      sink.recovery_dir_ / part_chunk_name({sink.capture_started_at_, sink.chunk_start_ms_, sink.chunk_audio_start_ms_}),
      sink.recovery_dir_ /
          finished_chunk_name(sink.capture_started_at_, sink.chunk_start_ms_, end_ms, sink.chunk_audio_start_ms_),
      sink.encoder_->frames_holding(sink.encoder_->samples_in())};
  sink.current_chunk_.reset();
  sink.chunk_start_ms_ = end_ms;
  sink.chunk_samples_ = 0;
  std::expected<void, ChunkError> finished;
  if (!in_background || sink.encoder_->frames_out() >= sink.closing_chunk_->frames_until) {
    finished = sink.finish_closing_chunk(in_background);
  }
  if (!earlier) return earlier;
  return finished;
}

std::expected<void, ChunkError> session_audio_close(SessionAudioSink sink) {
  // The encoder's last frames go to every open output first.
  auto drained = sink.encoder_->flush();
  while (const auto frame = sink.encoder_->next_frame()) {
    if (auto written = sink.write_frame(*frame); !written && drained) drained = std::move(written);
  }
  auto closing = sink.finish_closing_chunk(false);
  auto last = recovery_chunk_rotate(sink, false);
  const auto rotated = !drained ? drained : !closing ? closing : last;
  auto synced = sink.join_sync_thread();
  std::expected<void, ChunkError> closed;
  if (sink.session_mp3_) {
    auto mp3 = std::move(*sink.session_mp3_);
    sink.session_mp3_.reset();
    auto file = std::move(mp3).finish();
    if (!file) {
      closed = std::unexpected(file.error());
    } else {
      if (auto done = file->sync(); !done) closed = std::unexpected(text_error(done.error()));
      file->close();
    }
  }
  if (!rotated) return rotated;
  if (!synced) return synced;
  return closed;
}

}  // namespace listener_core
