#include "tessarin-interface/stream.hpp"

#include "base/uuid.hpp"
#include "base/panic.hpp"

namespace tessarin_interface {
namespace {

std::string fresh_uuid() {
  auto id = base::new_uuid_v4();
  if (!id) throw base::Panic("the system random source failed");
  return *id;
}

}  // namespace

StreamMetadata stream_metadata_default() {
  StreamMetadata metadata;
  metadata.request_id = fresh_uuid();
  metadata.model_uuid = fresh_uuid();
  return metadata;
}

void set_channel_index(StreamResponse& response, std::int32_t index, std::int32_t total) {
  if (auto* results = std::get_if<TranscriptResponse>(&response)) {
    results->channel_index = {index, total};
  }
}

}  // namespace tessarin_interface
