#pragma once
// A streamed reply's body read as batch stream items: each body piece goes through a reader (feed,
// body_error, finish, finished) as the consumer pulls, so the body is read only as fast as items are
// taken; once the reader has finished nothing more is read. Dropping the stream stops the transfer.
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "http/reply_stream.hpp"
#include "tessarin-client/batch_event_stream.hpp"

namespace tessarin_client {

template <class Reader>
class ReplyEventStream final : public BatchEventStream {
 public:
  ReplyEventStream(http::ReplyStream body, Reader reader) : body_(std::move(body)), reader_(std::move(reader)) {}

  async::Task<std::optional<BatchStreamItem>> next() override {
    while (queue_.empty()) {
      if (reader_.finished()) co_return std::nullopt;
      auto chunk = co_await body_.next();
      std::vector<BatchStreamItem> items;
      if (!chunk) {
        items = reader_.body_error(chunk.error().to_string());
      } else if (!*chunk) {
        items = reader_.finish();
      } else {
        items = reader_.feed(**chunk);
      }
      for (auto& item : items) queue_.push_back(std::move(item));
    }
    auto item = std::move(queue_.front());
    queue_.pop_front();
    co_return item;
  }

 private:
  http::ReplyStream body_;
  Reader reader_;
  std::deque<BatchStreamItem> queue_;
};

// A refused reply's body as error texts show it: at most 64 KiB, "\n[response body truncated]"
// when cut; a read failure ends it with what was read.
async::Task<std::string> read_reply_error_text(http::ReplyStream& body);

}  // namespace tessarin_client
