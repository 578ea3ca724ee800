#pragma once
// The invite poll: every 10 s (900 s after a 404; at once when `set_recording` changes the recorded
// session) it tells the backend which session this device records, writes the recording links the
// backend made into the sessions' meeting.json and acknowledges them, and shows each new invite.
#include "brevanto-plugin/inbox.hpp"

#include <brevanto-upload/pending_reply.hpp>
#include <brevanto-upload/worker.hpp>
#include <host/app_handle.hpp>

#include <async/task.hpp>

#include <memory>
#include <string>

namespace brevanto_plugin {

inline constexpr auto kPollEvery = std::chrono::seconds(10);
inline constexpr auto kPollAfterNotFound = std::chrono::seconds(900);

// The body of POST "/invites/pending" (keys in ascending order).
std::string pending_request_body(const brevanto_upload::UploadWorker& worker, const std::optional<RecordedSession>& recording);

// Writes and acknowledges the reply's links one by one; a link that fails is logged
// ("brevanto_recording_link_failed") and skipped, and the others are still handled.
async::Task<void> handle_recording_links(std::shared_ptr<brevanto_upload::UploadWorker> worker,
                                         std::vector<brevanto_upload::RecordingLink> links);

// Prunes the shown invites to the reply's, enters the new ones and shows them.
void handle_pending_invites(const host::AppHandle& app, Inbox& inbox,
                            const std::vector<brevanto_upload::PendingInvite>& invites, std::uint64_t now_s);

async::Task<void> invite_poll_loop(host::AppHandle app, std::shared_ptr<brevanto_upload::UploadWorker> worker,
                                   std::shared_ptr<Inbox> inbox);

}  // namespace brevanto_plugin
