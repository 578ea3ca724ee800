#include "brevanto-plugin/plugin.hpp"

#include "backlog_notice.hpp"
#include "descriptions.hpp"
#include "invite_poll.hpp"
#include "sharing_question.hpp"
#include "team_commands.hpp"

#include <brevanto-upload/clock_probe.hpp>
#include <brevanto-upload/upload.hpp>
#include <host/call.hpp>
#include <host/command_table.hpp>
#include <remote-hosts/remote_hosts.hpp>
#include <settings-plugin/plugin.hpp>
#include <store2-plugin/secure_store.hpp>

namespace brevanto_plugin {

namespace bu = brevanto_upload;

namespace {

template <class T>
using Reply = host::Task<std::expected<T, std::string>>;
using Nothing = std::nullptr_t;

Worker uploader(const host::Call& call) { return call.app.try_state<bu::UploadWorker>(); }
std::shared_ptr<Inbox> inbox(const host::Call& call) { return call.app.try_state<Inbox>(); }

void add_commands(host::CommandTable& table) {
  table.declare_error_types();
  table.add("status", {}, [](const host::Call& call) -> Reply<bu::Status> { co_return bu::worker_status(*uploader(call)); });
  table.add("enroll", {"invite_code", "user_name", "device_name"},
            [](const host::Call& call, std::string code, std::string user, std::string device) -> Reply<bu::Status> {
              co_return co_await enroll(uploader(call), std::move(code), std::move(user), std::move(device));
            });
  table.add("upload_now", {}, [](const host::Call& call) -> Reply<Nothing> {
    bu::wake_upload_worker(*uploader(call));
    co_return nullptr;
  });
  table.add("team_config", {}, [](const host::Call& call) -> Reply<bu::TeamConfig> { co_return co_await team_config(uploader(call)); },
            "The transcription and language model setups the team provides, if any.");
  table.add("accept_terms", {"version", "statement", "accepted_at"},
            [](const host::Call& call, std::string version, std::string statement, std::string at) -> Reply<Nothing> {
              co_return co_await accept_terms(uploader(call), std::move(version), std::move(statement), std::move(at));
            },
            "Records on the backend that this install's user accepted the terms.");
  table.add("members", {}, [](const host::Call& call) -> Reply<std::vector<bu::Member>> { co_return co_await members(uploader(call)); });
  table.add("invite", {"session_id", "invitee_user_ids"},
            [](const host::Call& call, std::string session, std::vector<std::string> invitees) -> Reply<std::string> {
              auto asking = confirm_sharing(call.app, host::app_ask_user(call.app), uploader(call), session, invitees,
                                            Sharing::invite);
              auto confirmed = co_await std::move(asking);
              if (!confirmed) co_return std::unexpected(confirmed.error());
              co_return co_await invite(uploader(call), std::move(session), std::move(invitees));
            },
            "Invites teammates to the call recorded in `session_id`, once the user confirmed it outside the page, and "
            "tags that session as the meeting's host recording.");
  table.add("pending_invite", {"invite_id"},
            [](const host::Call& call, std::string invite_id) -> Reply<std::optional<bu::PendingInvite>> {
              co_return inbox(call)->shown(invite_id);
            },
            "The shown, unanswered invite with this id, if any.");
  table.add("accept_invite", {"invite_id"},
            [](const host::Call& call, std::string invite_id) -> Reply<bu::PendingInvite> {
              co_return co_await accept_invite(uploader(call), inbox(call), std::move(invite_id));
            },
            "Accepts an invite. Returns it with its meeting id so the app can create the recording and tag it with "
            "`tag_guest_session`.");
  table.add("decline_invite", {"invite_id", "busy"},
            [](const host::Call& call, std::string invite_id, bool busy) -> Reply<Nothing> {
              co_return co_await decline_invite(uploader(call), inbox(call), std::move(invite_id), busy);
            });
  table.add("tag_guest_session", {"session_id", "meeting_id", "host_user_id"},
            [](const host::Call& call, std::string session, std::string meeting, std::string host) -> Reply<Nothing> {
              co_return co_await tag_guest_session(uploader(call), std::move(session), std::move(meeting), std::move(host));
            });
  table.add("session_meeting", {"session_id"},
            [](const host::Call& call, std::string session) -> Reply<std::optional<bu::MeetingFile>> {
              co_return session_meeting(*uploader(call), session);
            },
            "The meeting a session hosts or joined, from its `meeting.json`.");
  table.add("set_recording", {"session_id", "started_at_ms"},
            [](const host::Call& call, std::optional<std::string> session,
               std::optional<std::uint64_t> started) -> Reply<Nothing> {
              co_return set_recording(*inbox(call), std::move(session), started);
            },
            "Tells the backend (on the next poll, sent right away) which session this device is recording, if any, so "
            "teammates cannot invite it into another call meanwhile and can link their recordings to it afterwards.");
  table.add("finish_recording", {"session_id", "started_at_ms", "ended_at_ms"},
            [](const host::Call& call, std::string session, std::uint64_t started,
               std::uint64_t ended) -> Reply<std::vector<bu::OverlappingRecording>> {
              co_return co_await finish_recording(uploader(call), std::move(session), started, ended);
            },
            "Reports a finished recording; returns teammates whose recordings overlapped it, most likely the same call "
            "first.");
  table.add("link_recording", {"session_id", "other_user_id", "other_session_id"},
            [](const host::Call& call, std::string session, std::string other_user,
               std::string other_session) -> Reply<bu::MeetingFile> {
              std::vector<std::string> people{other_user};
              auto asking = confirm_sharing(call.app, host::app_ask_user(call.app), uploader(call), session,
                                            std::move(people), Sharing::link);
              auto confirmed = co_await std::move(asking);
              if (!confirmed) co_return std::unexpected(confirmed.error());
              co_return co_await link_recording(uploader(call), std::move(session), std::move(other_user),
                                                std::move(other_session));
            },
            "Puts this session and a teammate's overlapping recording in one meeting, once the user confirmed it "
            "outside the page.");
  table.add("invite_status", {"meeting_id"},
            [](const host::Call& call, std::string meeting) -> Reply<std::vector<bu::InviteStatusEntry>> {
              co_return co_await invite_status(uploader(call), std::move(meeting));
            });
  table.add("cancel_invites", {"meeting_id"}, [](const host::Call& call, std::string meeting) -> Reply<Nothing> {
    co_return co_await cancel_invites(uploader(call), std::move(meeting));
  });
}

bu::DeviceTokenStore secure_store_tokens(const host::AppHandle& app) {
  auto store = std::make_shared<store2_plugin::SecureStore>(
      app.config().identifier, store2_plugin::default_credential_backend(app.config().identifier));
  return {[store] { return store->read(store2_plugin::Origin::native, "brevanto", "device_token"); },
          [store](const std::string& token) -> std::expected<void, std::string> {
            auto written = store->write(store2_plugin::Origin::native, "brevanto", "device_token", token);
            if (!written) return std::unexpected(written.error());
            return {};
          }};
}

}  // namespace

void grant_brevanto_commands(host::PermissionTables& tables) {
  host::CommandTable table;
  add_commands(table);
  host::grant_commands(tables, "brevanto", table.names(), "main");
}

host::Plugin init_brevanto_plugin(BrevantoPluginOptions options) {
  host::Plugin plugin;
  plugin.name = "brevanto";
  add_commands(plugin.commands);
  plugin.setup = [options = std::move(options)](host::AppHandle app) -> std::expected<void, host::Error> {
    auto base = settings_plugin::vault_base(app);
    if (!base) return std::unexpected(host::Error{base.error().to_string()});
    const std::filesystem::path vault(*base);
    auto tokens = options.tokens ? options.tokens(app) : secure_store_tokens(app);
    auto worker = bu::upload_worker_new({vault / "sessions",
                                         {vault / "brevanto.json", std::move(tokens)},
                                         app.config().version,
                                         options.default_api_base.value_or(remote_hosts::remote_hosts()->team_api_base),
                                         options.wall_clock});
    async::spawn(app.executor(), bu::upload_loop(worker)).detach();
    async::spawn(app.executor(), upload_backlog_notice(app, worker)).detach();
    auto box = std::make_shared<Inbox>();
    app.manage_shared(box);
    async::spawn(app.executor(), invite_poll_loop(app, worker, box)).detach();
    std::weak_ptr<Inbox> recorded_by = box;
    auto recorded = [recorded_by]() -> std::optional<std::string> {
      auto held = recorded_by.lock();
      if (!held) return std::nullopt;
      auto session = held->recording();
      if (!session) return std::nullopt;
      return session->session_id;
    };
    async::spawn(app.executor(), bu::clock_probe_loop(worker, std::move(recorded))).detach();
    app.manage_shared(worker);
    return {};
  };
  return plugin;
}

}  // namespace brevanto_plugin
