#include "http/reply_stream.hpp"

#include <async/cancel.hpp>
#include <async/notify.hpp>
#include <async/task.hpp>

#include <condition_variable>
#include <mutex>

namespace http {

// What the transfer's thread and the reading task share. The transfer hands over one chunk at a
// time and waits until it was taken (or the reader went away).
struct ReplyStream::Shared {
  std::mutex mutex;
  std::condition_variable taken;  // the transfer waits here
  async::Notify ready;            // the reader waits here
  async::CancelToken stop;
  std::optional<ResponseHead> head;
  std::optional<std::string> chunk;
  bool ended = false;
  std::optional<Error> error;
  bool reader_gone = false;
};

ReplyStream::~ReplyStream() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->reader_gone = true;
  }
  shared_->taken.notify_all();
  shared_->stop.cancel();
}

const ResponseHead& ReplyStream::head() const { return *shared_->head; }

async::Task<std::expected<std::optional<std::string>, Error>> ReplyStream::next() {
  auto shared = shared_;
  for (;;) {
    {
      std::unique_lock lock(shared->mutex);
      if (shared->chunk) {
        auto chunk = std::exchange(shared->chunk, std::nullopt);
        lock.unlock();
        shared->taken.notify_all();
        co_return std::move(chunk);
      }
      if (shared->ended) {
        if (shared->error) co_return std::unexpected(*shared->error);
        co_return std::optional<std::string>{};
      }
    }
    co_await shared->ready.notified();
  }
}

namespace {

async::Task<void> run_transfer(Request request, std::shared_ptr<ReplyStream::Shared> shared) {
  StreamHandlers handlers;
  handlers.on_head = [shared](const ResponseHead& head) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->reader_gone) return false;
      shared->head = head;
    }
    shared->ready.notify_one();
    return true;
  };
  handlers.on_chunk = [shared](std::string_view chunk) {
    {
      std::unique_lock lock(shared->mutex);
      shared->taken.wait(lock, [&] { return !shared->chunk || shared->reader_gone; });
      if (shared->reader_gone) return false;
      shared->chunk.emplace(chunk);
    }
    shared->ready.notify_one();
    return true;
  };
  auto outcome = co_await send_streaming(std::move(request), std::move(handlers));
  {
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    if (!outcome) shared->error = std::move(outcome.error());
  }
  shared->ready.notify_one();
}

}  // namespace

async::Task<std::expected<ReplyStream, Error>> open_reply_stream(Request request) {
  auto shared = std::make_shared<ReplyStream::Shared>();
  shared->stop = request.cancel ? request.cancel->child() : async::CancelToken();
  request.cancel = shared->stop;
  // The transfer ends by itself once the stream is dropped (its token is cancelled then).
  async::spawn(run_transfer(std::move(request), shared)).detach();
  ReplyStream stream(shared);
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->head) break;
      if (shared->ended) {
        if (shared->error) co_return std::unexpected(*shared->error);
        co_return std::unexpected(Error{Error::Kind::transport, "the reply ended before its head"});
      }
    }
    co_await shared->ready.notified();
  }
  co_return std::move(stream);
}

}  // namespace http
