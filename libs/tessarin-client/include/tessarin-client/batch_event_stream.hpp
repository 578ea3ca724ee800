#pragma once
// A streamed file transcription as its consumer sees it: items pulled one at a time, each an event
// or a client error, until the stream ends. Dropping the stream stops the work behind it.
#include <expected>
#include <memory>
#include <optional>

#include <async/core.hpp>

#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch_stream.hpp"

namespace tessarin_client {

using BatchStreamItem = std::expected<tessarin_interface::BatchStreamEvent, SttClientError>;

class BatchEventStream {
 public:
  virtual ~BatchEventStream() = default;
  // The next item; nothing once the stream has ended.
  virtual async::Task<std::optional<BatchStreamItem>> next() = 0;
};
using BatchEventStreamPtr = std::unique_ptr<BatchEventStream>;

}  // namespace tessarin_client
