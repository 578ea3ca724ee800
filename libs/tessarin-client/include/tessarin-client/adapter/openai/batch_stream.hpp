#pragma once
// Reading the body of OpenAI's streamed file transcription: server-sent events carrying text deltas
// and the final text, turned into batch stream events. Progress grows with the text received and
// stays below 0.99 until the result.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/batch_event_stream.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-client/sse_item_reader.hpp"
#include "tessarin-interface/batch_stream.hpp"

namespace tessarin_client::openai {

// A failure of the body or one of its frames is a `WebSocket` item.
using tessarin_client::BatchStreamItem;

// The progress after a delta: never lower than before, below 0.85 by text length (`chars` Unicode
// scalar values), below 0.9 by the number of non-empty deltas, and at most 0.99.
double openai_stream_progress(double previous, std::size_t chars, std::size_t deltas);

class OpenAiBatchEventReader final : public SseItemReader {
 public:
  OpenAiBatchEventReader() : SseItemReader("OpenAI") {}

 protected:
  // A frame that does not read as an event gives an item and reading goes on.
  void frame(std::string_view frame, std::vector<BatchStreamItem>& out) override;

 private:
  std::string text_;
  std::size_t text_chars_ = 0;
  std::size_t deltas_ = 0;
  double progress_ = 0;
};

}  // namespace tessarin_client::openai
