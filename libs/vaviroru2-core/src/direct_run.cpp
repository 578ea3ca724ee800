#include "vaviroru2-core/direct_run.hpp"

#include <async/task.hpp>
#include <audio-utils/resample.hpp>
#include <audio-utils/wav.hpp>
#include <base/log.hpp>
#include <mp3/convert.hpp>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace vaviroru2_core {

using tessarin_client::AdapterKind;
using namespace tessarin_interface;
using Kind = BatchRunError::Kind;

namespace {

constexpr std::string_view kCloud = "corvane";
constexpr std::string_view kGoogleCloud = "google_cloud";
constexpr std::uint32_t kChunkRate = 16000;
constexpr auto kChunkRequestLimit = std::chrono::seconds(900);

BatchRunError cloud_refusal(std::string_view message) {
  return BatchRunError::with_message(Kind::DirectRequestFailed, std::string(kCloud), std::string(message));
}

// A size that cannot be read: the file-system's text, classified like any raw failure.
BatchRunError unreadable_size(const std::error_code& error) {
  return BatchRunError::with_message(Kind::DirectRequestFailed, std::string(kCloud),
                                     classify_batch_error_message(error.message()));
}

bool is_wav_name(const std::filesystem::path& path) {
  const auto extension = path.extension().string();
  if (extension.size() != 4) return false;
  std::string lower;
  for (char c : extension.substr(1)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "wav";
}

struct ChunkError {
  std::string text;
  ChunkError(std::string t) : text(std::move(t)) {}
  ChunkError(audio_utils::AudioUtilsError e) : text(e.to_string()) {}
};

std::int32_t to_i16(float sample) {
  const double scaled = std::trunc(double(sample) * 32768.0);
  return static_cast<std::int32_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Each file in turn with a copy of the request; the first failure ends the loop.
async::Task<std::expected<std::vector<BatchResponse>, BatchRunError>> send_parts(
    const DirectProvider& row, const DirectBatchRequest& request, const ListenParams& params,
    const std::vector<std::filesystem::path>& files, async::Duration limit) {
  std::vector<BatchResponse> answers;
  answers.reserve(files.size());
  for (const auto& file : files) {
    DirectBatchRequest part = request;
    part.file_path = file.string();
    auto task = run_direct_provider_task(row, std::move(part), params, limit);
    auto outcome = co_await std::move(task);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    answers.push_back(std::move(outcome->response));
  }
  co_return answers;
}

}  // namespace

async::Task<std::expected<PreparedCloudUpload, BatchRunError>> prepare_cloud_upload(std::filesystem::path recording,
                                                                                    std::uint64_t max_bytes) {
  std::error_code error;
  const auto size = std::filesystem::file_size(recording, error);
  if (error) co_return std::unexpected(unreadable_size(error));
  if (size <= max_bytes) co_return PreparedCloudUpload{std::move(recording), std::nullopt};
  if (!is_wav_name(recording))
    co_return std::unexpected(
        cloud_refusal("This recording is too large for cloud transcription. Convert it to MP3 and try again."));
  constexpr std::string_view kPrepareFailed = "Brevanto couldn't prepare this large recording for transcription.";
  auto dir = create_batch_temp_dir(recording);
  if (!dir) {
    base::log::error(kDirectLogTarget, "large_batch_audio_temp_dir_failed", {{"error.type", "temp_dir_create_failed"}});
    co_return std::unexpected(cloud_refusal(kPrepareFailed));
  }
  auto mp3 = dir->path() / "audio.mp3";
  auto job = async::spawn_blocking([source = recording, mp3] { return mp3::wav_to_mp3(source, mp3).has_value(); });
  auto joined = co_await job.join();
  if (!joined) {
    base::log::error(kDirectLogTarget, "large_batch_audio_encode_task_failed", {{"error.type", "local_task_join_failed"}});
    co_return std::unexpected(cloud_refusal(kPrepareFailed));
  }
  if (!*joined) {
    base::log::error(kDirectLogTarget, "large_batch_audio_encode_failed", {{"error.type", "audio_encode_failed"}});
    co_return std::unexpected(cloud_refusal(kPrepareFailed));
  }
  const auto encoded = std::filesystem::file_size(mp3, error);
  if (error) co_return std::unexpected(unreadable_size(error));
  if (encoded > max_bytes)
    co_return std::unexpected(
        cloud_refusal("This recording is too large for cloud transcription. Split it into smaller files and try again."));
  base::log::info(kDirectLogTarget, "large_batch_audio_compressed_for_upload",
                  {{"source_size", static_cast<std::uint64_t>(size)}, {"encoded_size", static_cast<std::uint64_t>(encoded)}});
  co_return PreparedCloudUpload{std::move(mp3), std::move(*dir)};
}

std::expected<GoogleCloudChunks, std::string> google_cloud_split_channels(const std::filesystem::path& recording,
                                                                          std::uint64_t chunk_frames) {
  auto dir = create_batch_temp_dir(recording);
  if (!dir) return std::unexpected(dir.error());
  auto decoder = audio_utils::AudioDecoder::open_file(recording);
  if (!decoder) return std::unexpected(decoder.error().to_string());
  const std::size_t channels = decoder->channel_count();
  if (channels > kGoogleCloudMaxChannels) return std::unexpected("more than 8 channels");
  if (channels == 0) return std::unexpected("no channel");

  std::vector<std::vector<std::filesystem::path>> lists(channels);
  std::vector<audio_utils::WavWriter> open;
  std::uint64_t written = 0;
  const audio_utils::WavSpec spec{.channels = 1, .sample_rate = kChunkRate, .bits_per_sample = 16,
                                  .format = audio_utils::SampleFormat::Int};
  auto close_all = [&]() -> std::expected<void, ChunkError> {
    for (auto& writer : open)
      if (auto done = writer.finalize(); !done) return std::unexpected(ChunkError(done.error()));
    open.clear();
    written = 0;
    return {};
  };
  auto sink = [&](audio_utils::ChunkView block) -> std::expected<void, ChunkError> {
    const std::size_t length = block.empty() ? 0 : block[0].size();
    for (std::size_t p = 0; p < length;) {
      if (open.empty()) {
        for (std::size_t c = 0; c < channels; ++c) {
          auto path = dir->path() / ("channel-" + std::to_string(c) + "-segment-" + std::to_string(lists[c].size()) + ".wav");
          auto writer = audio_utils::WavWriter::create(path, spec);
          if (!writer) return std::unexpected(ChunkError(writer.error()));
          lists[c].push_back(std::move(path));
          open.push_back(std::move(*writer));
        }
      }
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(length - p, chunk_frames - written));
      for (std::size_t c = 0; c < std::min(block.size(), open.size()); ++c) {
        for (std::size_t i = p; i < p + k && i < block[c].size(); ++i)
          if (auto ok = open[c].write_int(to_i16(block[c][i])); !ok) return std::unexpected(ChunkError(ok.error()));
      }
      written += k;
      p += k;
      if (written >= chunk_frames)
        if (auto closed = close_all(); !closed) return closed;
    }
    return {};
  };
  auto decoded = audio_utils::decode_in_chunks<ChunkError>(std::move(*decoder), kChunkRate, sink);
  if (!decoded) return std::unexpected(decoded.error().text);
  if (auto closed = close_all(); !closed) return std::unexpected(closed.error().text);
  return GoogleCloudChunks{std::move(lists), std::move(*dir)};
}

async::Task<DirectOutcome> google_cloud_batch_transcribe(const DirectProvider& row, DirectBatchRequest request,
                                                         ListenParams params, std::uint64_t chunk_frames) {
  auto job = async::spawn_blocking(
      [recording = std::filesystem::path(request.file_path), chunk_frames] { return google_cloud_split_channels(recording, chunk_frames); });
  auto joined = co_await job.join();
  if (!joined || !*joined) co_return std::unexpected(google_cloud_preparation_failed());
  GoogleCloudChunks chunks = std::move(**joined);
  if (chunks.channels.empty() || chunks.channels.front().empty())
    co_return std::unexpected(BatchRunError::with_message(Kind::DirectRequestFailed, std::string(kGoogleCloud),
                                                          "This recording has no audio to transcribe."));
  // Each chunk is a one-channel file, whatever the recording had.
  params.channels = 1;
  BatchResponse result;
  result.metadata = nlohmann::json{{"provider", kGoogleCloud}};
  for (std::size_t c = 0; c < chunks.channels.size(); ++c) {
    auto sending = send_parts(row, request, params, chunks.channels[c], kChunkRequestLimit);
    auto answers = co_await std::move(sending);
    if (!answers) co_return std::unexpected(std::move(answers.error()));
    const audio_utils::Duration step{chunk_frames / kChunkRate,
                                     static_cast<std::uint32_t>((chunk_frames % kChunkRate) * 1'000'000'000ULL / kChunkRate)};
    auto joined_channel = merge_segment_responses(std::move(*answers), step);
    for (auto& channel : joined_channel.results.channels) {
      for (auto& alternative : channel.alternatives)
        for (auto& word : alternative.words) word.channel = static_cast<std::int32_t>(c);
      result.results.channels.push_back(std::move(channel));
    }
  }
  co_return result;
}

async::Task<DirectOutcome> direct_file_transcribe(const DirectProvider& row, DirectBatchRequest request,
                                                  ListenParams params, std::optional<UploadLimits> limits) {
  const std::filesystem::path path = request.file_path;
  const auto duration = audio_file_duration(path);
  const auto limit = direct_batch_time_limit(duration);
  const auto segment_length = plan_upload_split(path, duration, limits);
  if (!segment_length) {
    auto task = run_direct_provider_task(row, std::move(request), std::move(params), limit);
    auto outcome = co_await std::move(task);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    co_return std::move(outcome->response);
  }
  auto split = split_batch_upload(path, *segment_length, std::string(row.provider_id));
  auto parts = co_await std::move(split);
  if (!parts) co_return std::unexpected(std::move(parts.error()));
  auto sending = send_parts(row, request, params, parts->segments, limit);
  auto answers = co_await std::move(sending);
  // Returning drops the parts' folder (and on failure the answers collected so far).
  if (!answers) co_return std::unexpected(std::move(answers.error()));
  co_return merge_segment_responses(std::move(*answers), *segment_length);
}

async::Task<DirectOutcome> direct_batch_transcribe(DirectBatchRequest request, ListenParams params, AdapterKind kind) {
  const std::string provider(tessarin_client::adapter_kind_as_str(kind));
  if (kind == AdapterKind::dashscope || kind == AdapterKind::nari)
    co_return std::unexpected(BatchRunError::with_provider(Kind::DirectBatchUnsupported, provider));
  const auto row = direct_provider(kind);
  if (!row) co_return std::unexpected(BatchRunError::with_provider(Kind::BatchCapabilityUnsupported, provider));
  if (kind == AdapterKind::google_cloud) {
    auto chunked = google_cloud_batch_transcribe(*row, std::move(request), std::move(params));
    co_return co_await std::move(chunked);
  }
  if (kind == AdapterKind::corvane) {
    auto preparing = prepare_cloud_upload(request.file_path);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    request.file_path = prepared->path.string();
    // The prepared upload (and its MP3 folder) lives until the request has ended.
    auto run = direct_file_transcribe(*row, std::move(request), std::move(params), std::nullopt);
    co_return co_await std::move(run);
  }
  const auto limits = upload_limits(kind, params.model);
  auto run = direct_file_transcribe(*row, std::move(request), std::move(params), limits);
  co_return co_await std::move(run);
}

}  // namespace vaviroru2_core
