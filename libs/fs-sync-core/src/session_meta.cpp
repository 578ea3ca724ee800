#include "fs-sync-core/session_meta.hpp"

namespace fs_sync_core {

std::expected<SessionMetaData, json::Error> parse_session_meta(std::string_view text) {
  auto input = json::from_text<SessionMetaDataInput>(text);
  if (!input) return std::unexpected(input.error());
  return SessionMetaData{std::move(input->id),
                         std::move(input->user_id),
                         std::move(input->created_at),
                         std::move(input->title),
                         std::move(input->event),
                         std::move(input->event_id),
                         input->participants ? std::move(*input->participants) : std::vector<SessionMetaParticipant>{},
                         input->tags ? std::move(*input->tags) : std::vector<std::string>{}};
}

}  // namespace fs_sync_core
