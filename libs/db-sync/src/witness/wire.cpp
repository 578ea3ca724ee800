#include "db-sync/witness/wire.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

namespace db_sync {

namespace {

template <class T>
std::optional<T> read_strict(std::string_view body) {
  auto record = json::from_text<T>(body);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

std::optional<ReadPage> witness_read_page_reply(std::string_view body) { return read_strict<ReadPage>(body); }
std::optional<PublishResponse> witness_publish_reply(std::string_view body) {
  return read_strict<PublishResponse>(body);
}
std::optional<WaitResponse> witness_wait_reply(std::string_view body) { return read_strict<WaitResponse>(body); }

std::string witness_publish_body_text(const PublishRequest& request) { return json::to_text(request); }

}  // namespace db_sync
