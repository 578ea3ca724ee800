#include "brevanto-upload/pending_reply.hpp"

#include <algorithm>

namespace brevanto_upload {

std::expected<PendingReply, std::string> read_pending_reply(std::string_view body) {
  auto reply = json::from_text<PendingReply>(body);
  if (!reply) return std::unexpected(reply.error().to_string());
  return std::move(*reply);
}

std::expected<PendingReply, std::string> pending_reply_from_value(const nlohmann::json& value) {
  auto reply = json::from_value<PendingReply>(value);
  if (!reply) return std::unexpected(reply.error().to_string());
  return std::move(*reply);
}

void retain_pending_invites(std::map<std::string, PendingInvite>& inbox, const std::vector<PendingInvite>& invites) {
  std::erase_if(inbox, [&](const auto& entry) {
    return std::ranges::none_of(invites, [&](const PendingInvite& invite) { return invite.invite_id == entry.first; });
  });
}

}  // namespace brevanto_upload
