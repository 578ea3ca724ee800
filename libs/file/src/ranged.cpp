// The ranged parallel transfer: the remainder of the resource as up to eight concurrent ranged
// requests, their chunks written strictly in offset order.
#include <map>

#include <async/mpsc.hpp>

#include "transfer.hpp"

namespace file::detail {

namespace {

struct Chunk {
  std::uint64_t start = 0;
  std::string bytes;
};
using ChunkResult = std::expected<Chunk, FileDownloadError>;

// What the chunk transfers share; it lives as long as the last of them.
struct ChunkShared {
  std::shared_ptr<ProgressHolder> progress;
  std::uint64_t total = 0;
  std::mutex mutex;
  std::uint64_t downloaded = 0;  // under `mutex`

  void count(std::size_t bytes) {
    std::uint64_t now = 0;
    {
      std::lock_guard lock(mutex);
      now = downloaded += bytes;
    }
    progress->emit({FileDownloadProgress::Kind::Progress, now, total});
  }
};

bool is_cancelled(const std::optional<async::CancelToken>& token) { return token && token->is_cancelled(); }

// One "bytes=s-e" request. A cancel between pieces keeps the bytes gathered so far.
async::Task<ChunkResult> download_chunk(std::string url, std::uint64_t s, std::uint64_t e,
                                        std::optional<async::CancelToken> cancel, async::CancelToken transfers,
                                        std::shared_ptr<ChunkShared> shared, DownloadOptions options) {
  if (is_cancelled(cancel)) co_return std::unexpected(FileDownloadError::cancelled());
  const std::uint64_t length = e - s + 1;
  struct Received {
    long status = 0;
    bool stopped = false;
    std::string bytes;
  };
  auto received = std::make_shared<Received>();
  received->bytes.reserve(static_cast<std::size_t>(length));  // at most 8 MiB, from the chunk plan
  auto request = download_request(http::Method::get, url, "bytes=" + std::to_string(s) + "-" + std::to_string(e),
                                  transfers, options, length);
  http::StreamHandlers handlers{
      .on_head = [received](const http::ResponseHead& head) {
        received->status = head.status;
        return head.status == 206;
      },
      .on_chunk = [received, shared, cancel, transfers](std::string_view piece) {
        if (is_cancelled(cancel) || transfers.is_cancelled()) {
          received->stopped = true;
          return false;
        }
        received->bytes.append(piece);
        shared->count(piece.size());
        return true;
      }};
  auto reply = co_await http::send_streaming(std::move(request), std::move(handlers));
  if (received->status != 0 && received->status != 206) {
    co_return std::unexpected(
        FileDownloadError::other("Server didn't return partial content (status: " + status_text(received->status) + ")"));
  }
  if (is_cancelled(cancel)) co_return Chunk{s, std::move(received->bytes)};
  if (!reply) co_return std::unexpected(FileDownloadError::from_http(reply.error()));
  if (received->bytes.size() != length) {
    co_return std::unexpected(FileDownloadError::from_http(short_body_error(received->bytes.size(), length)));
  }
  co_return Chunk{s, std::move(received->bytes)};
}

async::Task<void> run_chunk(async::MpscSender<ChunkResult> results, std::string url, std::uint64_t s, std::uint64_t e,
                            std::optional<async::CancelToken> cancel, async::CancelToken transfers,
                            std::shared_ptr<ChunkShared> shared, DownloadOptions options) {
  auto result = co_await download_chunk(std::move(url), s, e, std::move(cancel), std::move(transfers),
                                        std::move(shared), std::move(options));
  (void)results.try_send(std::move(result));
}

// Finished chunks waiting for an earlier one, and the file they go to in order.
class OrderedWriter {
 public:
  OrderedWriter(OpenFile& file, std::uint64_t start) : file_(file), next_(start) {}

  std::expected<void, FileDownloadError> write_ready_chunks(ChunkResult result) {
    if (!result) return std::unexpected(std::move(result.error()));
    const auto length = result->bytes.size();
    auto [at, inserted] = pending_.insert_or_assign(result->start, std::move(result->bytes));
    if (inserted) pending_bytes_ += length;
    while (!pending_.empty() && pending_.begin()->first == next_) {
      auto node = pending_.extract(pending_.begin());
      if (auto written = file_.write_at(next_, node.mapped()); !written) {
        return std::unexpected(FileDownloadError::from_io(written.error()));
      }
      next_ += node.mapped().size();
      pending_bytes_ -= node.mapped().size();
    }
    return {};
  }

  std::uint64_t pending_bytes() const { return pending_bytes_; }

 private:
  OpenFile& file_;
  std::uint64_t next_;
  std::map<std::uint64_t, std::string> pending_;
  std::uint64_t pending_bytes_ = 0;
};

std::string cancelled_message(const std::filesystem::path& destination) {
  return "Download cancelled, partial file saved at: " + destination.string();
}

}  // namespace

std::uint64_t chunk_size_for(std::uint64_t remaining) {
  return std::clamp<std::uint64_t>(remaining / 8, kMiB, 8 * kMiB);
}

async::Task<std::expected<void, FileDownloadError>> download_file_ranged(const std::string& url,
                                                                         const std::filesystem::path& destination,
                                                                         std::shared_ptr<ProgressHolder> progress,
                                                                         const std::optional<async::CancelToken>& cancel,
                                                                         std::uint64_t total,
                                                                         const DownloadOptions& options) {
  using Result = std::expected<void, FileDownloadError>;
  // Resume at the last whole MiB of a readable partial file.
  std::uint64_t start = 0;
  std::error_code ec;
  if (std::filesystem::exists(destination, ec)) {
    auto size = file::file_size(destination);
    if (!size) co_return std::unexpected(FileDownloadError::from_io(size.error()));
    if (!file_tail_readable(destination, *size)) {
      log_warn("partial_file_corrupted", "Existing file appears corrupted, starting fresh download");
      if (auto removed = remove_file(destination); !removed) {
        co_return std::unexpected(FileDownloadError::from_io(removed.error()));
      }
    } else {
      const std::uint64_t aligned = *size / kMiB * kMiB;
      if (aligned != *size) {
        std::filesystem::resize_file(destination, aligned, ec);
        if (ec) co_return std::unexpected(FileDownloadError::from_io(ec));
        log_info("partial_file_truncated",
                 "Truncated file from " + std::to_string(*size) + " to " + std::to_string(aligned) + " bytes");
      }
      start = aligned;
    }
  }
  if (start >= total) {
    progress->emit({FileDownloadProgress::Kind::Finished});
    co_return Result{};
  }

  const std::uint64_t remaining = total - start;
  const std::uint64_t chunk_size = chunk_size_for(remaining);
  const std::uint64_t count = (remaining + chunk_size - 1) / chunk_size;

  auto opened = start > 0 ? OpenFile::existing(destination) : OpenFile::fresh(destination);
  if (!opened) co_return std::unexpected(FileDownloadError::from_io(opened.error()));
  OpenFile file = std::move(*opened);
  OrderedWriter writer(file, start);

  auto shared = std::make_shared<ChunkShared>();
  shared->progress = progress;
  shared->total = total;
  shared->downloaded = start;
  // Ends every request still running when this transfer returns, however it returns.
  const async::CancelToken transfers = cancel ? cancel->child() : async::CancelToken();
  struct EndTransfers {
    const async::CancelToken& token;
    ~EndTransfers() { token.cancel(); }
  } end_transfers{transfers};

  auto [results_tx, results_rx] = async::mpsc_unbounded<ChunkResult>();
  std::vector<async::JoinHandle<void>> chunks;
  std::size_t unfinished = 0;
  auto next_result = [&]() -> async::Task<ChunkResult> {
    auto result = co_await results_rx.recv();
    --unfinished;
    co_return std::move(*result);  // every chunk task sends exactly one result
  };

  progress->emit({FileDownloadProgress::Kind::Started});

  bool cancelled = false;
  for (std::uint64_t i = 0; i < count && !cancelled; ++i) {
    if (is_cancelled(cancel)) {
      cancelled = true;
      break;
    }
    // A stalled early chunk must not let finished later ones pile up in memory.
    while (writer.pending_bytes() >= kMaxPendingBytes && unfinished > 0) {
      auto written = writer.write_ready_chunks(co_await next_result());
      if (!written) co_return std::unexpected(std::move(written.error()));
    }
    const std::uint64_t s = start + i * chunk_size;
    const std::uint64_t e = std::min(total - 1, s + chunk_size - 1);
    chunks.push_back(async::spawn(run_chunk(results_tx, url, s, e, cancel, transfers, shared, options)));
    ++unfinished;
    if (unfinished >= kMaxChunksInFlight) {
      auto written = writer.write_ready_chunks(co_await next_result());
      if (!written) co_return std::unexpected(std::move(written.error()));
    }
  }

  if (cancelled) {
    while (unfinished > 0) (void)writer.write_ready_chunks(co_await next_result());
    if (auto synced = file.sync(); !synced) co_return std::unexpected(FileDownloadError::from_io(synced.error()));
    log_info("download_cancelled", cancelled_message(destination));
    co_return std::unexpected(FileDownloadError::cancelled());
  }

  while (unfinished > 0) {
    auto result = co_await next_result();
    if (!result && result.error().kind == FileDownloadError::Kind::Cancelled) continue;
    auto written = writer.write_ready_chunks(std::move(result));
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  if (auto synced = file.sync(); !synced) co_return std::unexpected(FileDownloadError::from_io(synced.error()));
  if (is_cancelled(cancel)) {
    log_info("download_cancelled", cancelled_message(destination));
    co_return std::unexpected(FileDownloadError::cancelled());
  }
  progress->emit({FileDownloadProgress::Kind::Finished});
  co_return Result{};
}

}  // namespace file::detail
