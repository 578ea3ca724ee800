#include "listener-core/recorder/chunks.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include <base/log.hpp>
#include <nlohmann/json.hpp>
#include <base/utf8.hpp>

namespace listener_core {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The numbers of "<n>-<n>-...<suffix>", exactly `count` of them.
std::optional<std::vector<std::uint64_t>> parse_numbers(std::string_view name, std::string_view suffix,
                                                        std::size_t count) {
  if (!name.ends_with(suffix)) return std::nullopt;
  name.remove_suffix(suffix.size());
  std::vector<std::uint64_t> numbers;
  while (true) {
    const auto dash = name.find('-');
    auto number = parse_u64(name.substr(0, dash));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (dash == std::string_view::npos) break;
    name.remove_prefix(dash + 1);
  }
  if (numbers.size() != count) return std::nullopt;
  return numbers;
}

ChunkError error_of(const std::error_code& ec, const fs::path& path) {
  return ChunkError{ec.message() + ": " + path.string()};
}

}  // namespace

std::string recovery_chunks_json(const std::vector<RecoveryAudioChunk>& chunks) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& chunk : chunks) {
    nlohmann::ordered_json record;
    record["id"] = chunk.id;
    record["path"] = chunk.path;
    record["capture_started_at"] = chunk.capture_started_at;
    record["start_ms"] = chunk.start_ms;
    record["audio_start_ms"] = chunk.audio_start_ms;
    record["end_ms"] = chunk.end_ms;
    list.push_back(std::move(record));
  }
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string part_chunk_name(const PartChunkName& name) {
  return std::to_string(name.capture_started_at) + "-" + std::to_string(name.start_ms) + "-" +
         std::to_string(name.audio_start_ms) + ".part";
}

std::string finished_chunk_name(std::uint64_t capture_started_at, std::uint64_t start_ms, std::uint64_t end_ms,
                                std::uint64_t audio_start_ms) {
  return std::to_string(capture_started_at) + "-" + std::to_string(start_ms) + "-" + std::to_string(end_ms) + "-" +
         std::to_string(audio_start_ms) + ".mp3";
}

std::optional<PartChunkName> parse_part_chunk_name(std::string_view file_name) {
  auto numbers = parse_numbers(file_name, ".part", 3);
  if (!numbers) return std::nullopt;
  return PartChunkName{(*numbers)[0], (*numbers)[1], (*numbers)[2]};
}

std::optional<RecoveryAudioChunk> parse_finished_chunk_name(std::string_view file_name) {
  auto numbers = parse_numbers(file_name, ".mp3", 4);
  if (!numbers) return std::nullopt;
  RecoveryAudioChunk chunk;
  chunk.id = std::string(file_name);
  chunk.capture_started_at = (*numbers)[0];
  chunk.start_ms = (*numbers)[1];
  chunk.end_ms = (*numbers)[2];
  chunk.audio_start_ms = (*numbers)[3];
  return chunk;
}

std::expected<std::vector<RecoveryAudioChunk>, ChunkError> list_recovery_chunks(const storage::DirHandle& session_dir) {
  auto dir = storage::open_dir_beneath(session_dir, std::string(kRecoveryDirName));
  if (!dir && dir.error().is_not_found()) return std::vector<RecoveryAudioChunk>{};
  if (!dir) return std::unexpected(ChunkError{dir.error().to_string()});
  auto entries = storage::list_dir(*dir);
  if (!entries) return std::unexpected(ChunkError{entries.error().to_string()});
  std::vector<RecoveryAudioChunk> chunks;
  const auto older = [](const RecoveryAudioChunk& a, const RecoveryAudioChunk& b) {
    return std::tie(a.capture_started_at, a.start_ms) < std::tie(b.capture_started_at, b.start_ms);
  };
  for (const auto& entry : *entries) {
    if (entry.is_symlink) continue;  // its path would lead the reader out of the folder
    auto chunk = parse_finished_chunk_name(base::to_valid_utf8(entry.name));
    if (!chunk) continue;
    chunk->path = base::to_valid_utf8((dir->path() / entry.name).native());
    chunks.insert(std::upper_bound(chunks.begin(), chunks.end(), *chunk, older), std::move(*chunk));
    if (chunks.size() > kMaxListedChunks) chunks.resize(kMaxListedChunks);
  }
  return chunks;
}

bool is_recovery_chunk_id(std::string_view chunk_id) {
  return chunk_id.ends_with(".mp3") && std::all_of(chunk_id.begin(), chunk_id.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'm' || c == 'p';
         });
}

std::expected<void, ChunkError> acknowledge_recovery_chunk(const storage::DirHandle& session_dir, std::string_view chunk_id) {
  if (!is_recovery_chunk_id(chunk_id)) return std::unexpected(ChunkError{std::string(kInvalidRecoveryChunk)});
  auto dir = storage::open_dir_beneath(session_dir, std::string(kRecoveryDirName));
  if (!dir && dir.error().is_not_found()) return {};
  if (!dir) return std::unexpected(ChunkError{dir.error().to_string()});
  auto removed = storage::remove_file_in(*dir, chunk_id);
  if (!removed) return std::unexpected(ChunkError{removed.error().to_string()});
  return {};
}

std::expected<void, ChunkError> finalize_leftover_chunks(const fs::path& session_dir, const AudioLengthDecoder& decode) {
  const auto dir = session_dir / kRecoveryDirName;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return std::unexpected(error_of(ec, dir));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(error_of(ec, dir));
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    const auto name = base::to_valid_utf8(it->path().filename().native());
    const auto part = parse_part_chunk_name(name);
    if (!part) continue;
    auto decoded = decode ? decode(it->path())
                          : std::expected<DecodedLength, std::string>(std::unexpected(std::string("no audio decoder")));
    if (decoded && (decoded->sample_rate == 0 || decoded->channels == 0)) {
      decoded = std::unexpected(std::string("decoder reported no sample rate or channels"));
    }
    if (!decoded) {
      base::log::warn(kChunksTarget, "partial_audio_unreadable",
                      {{"error", decoded.error()}, {"path", it->path().string()}});
      continue;
    }
    const std::uint64_t duration = (decoded->samples * 1000 / decoded->sample_rate) / decoded->channels;
    const std::uint64_t end_ms = part->audio_start_ms > std::numeric_limits<std::uint64_t>::max() - duration
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : part->audio_start_ms + duration;
    if (part->start_ms >= end_ms) continue;
    const auto target = dir / finished_chunk_name(part->capture_started_at, part->start_ms, end_ms, part->audio_start_ms);
    fs::rename(it->path(), target, ec);
    if (ec) return std::unexpected(error_of(ec, target));
  }
  if (ec) return std::unexpected(error_of(ec, dir));
  return {};
}

}  // namespace listener_core
