#include "tessarin-client/adapter/openai/batch_stream.hpp"

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "tessarin-client/adapter/openai/transcription_response.hpp"
#include "tessarin-client/adapter/openai/transcription_stream.hpp"

namespace tessarin_client::openai {

using namespace tessarin_interface;

namespace {

SttClientError stream_failure(std::string message) {
  return SttClientError{SttClientError::Kind::WebSocket, std::move(message)};
}

// Unicode scalar values of valid UTF-8: every byte that does not continue a character.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

double openai_stream_progress(double previous, std::size_t chars, std::size_t deltas) {
  const double c = static_cast<double>(chars);
  const double k = static_cast<double>(deltas);
  const double by_text = std::min(c / (c + 160.0), 0.85);
  const double by_deltas = std::min(k / (k + 32.0), 0.9);
  return std::min(0.99, std::max({previous, by_text, by_deltas}));
}

void OpenAiBatchEventReader::frame(std::string_view frame, std::vector<BatchStreamItem>& out) {
  const std::string data = sse_frame_data(frame);
  if (data.empty()) return;
  auto event = read_transcription_stream_event(data);
  if (!event) {
    out.emplace_back(
        std::unexpected(stream_failure("failed to parse OpenAI batch stream event: " + event.error().to_string())));
    return;
  }
  if (auto* delta = std::get_if<TextDelta>(&*event)) {
    if (delta->delta.empty()) return;
    text_ += delta->delta;
    text_chars_ += scalar_count(delta->delta);
    ++deltas_;
    progress_ = openai_stream_progress(progress_, text_chars_, deltas_);
    out.emplace_back(BatchStreamEvent{batch_stream_event::Progress{progress_, text_}});
    return;
  }
  auto& done = std::get<TextDone>(*event);
  if (!done.text.empty()) {
    text_ = std::move(done.text);
    text_chars_ = scalar_count(text_);
  }
  out.emplace_back(BatchStreamEvent{batch_stream_event::Result{openai_text_batch_response(text_, done.usage)}});
}

}  // namespace tessarin_client::openai
