#include "sharing_question.hpp"

#include <brevanto-upload/session_lookup.hpp>
#include <brevanto-upload/meeting_file.hpp>
#include <db-app/session_ops.hpp>
#include <db-plugin/plugin.hpp>
#include <db-plugin/runtime.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace brevanto_plugin {
namespace {

namespace bu = brevanto_upload;

constexpr std::size_t kTitleBound = 200;

// The session's title as the vault keeps it (its "_meta.json"), else its id.
std::string vault_title(const bu::UploadWorker& worker, const std::string& session_id) {
  auto dir = bu::find_session_dir(worker.sessions_root(), session_id);
  if (!dir) return session_id;
  std::ifstream file(*dir / "_meta.json");
  auto meta = nlohmann::json::parse(file, nullptr, false);
  if (meta.is_object() && meta.contains("title") && meta["title"].is_string() && !meta["title"].get<std::string>().empty())
    return meta["title"].get<std::string>().substr(0, kTitleBound);
  return session_id;
}

// The session's title as the library shows it (a locked note's is not shown), else the vault's.
async::Task<std::string> session_title(host::AppHandle app, const bu::UploadWorker& worker, std::string session_id) {
  auto state = app.try_state<db_plugin::DbPluginState>();
  if (state && state->runtime) {
    auto readying = db_plugin::db_runtime_ready(state->runtime);
    const auto ready = co_await std::move(readying);
    if (ready) {
      auto lookup = [&](db_core::Connection& conn) { return db_app::load_session_row(conn, session_id); };
      auto row = co_await state->runtime->db().run(lookup);
      if (row && *row && (*row)->locked == 0 && !(*row)->title.empty()) co_return (*row)->title.substr(0, kTitleBound);
    }
  }
  co_return vault_title(worker, session_id);
}

std::string person(const bu::Member& member) {
  if (member.device_name.empty()) return member.user_name;
  return member.user_name + " (" + member.device_name + ")";
}

}  // namespace

async::Task<Done> confirm_sharing(host::AppHandle app, host::AskUser ask, Worker worker, std::string session_id,
                                  std::vector<std::string> user_ids, Sharing sharing) {
  if (!worker) co_return std::unexpected(std::string("not enrolled"));
  // What the command refuses anyway is not asked about: a session id that is no UUID, nobody named, a
  // meeting this computer joined as a guest.
  if (auto valid = bu::require_session_uuid(session_id); !valid) co_return nullptr;
  if (user_ids.empty()) co_return nullptr;
  if (sharing == Sharing::invite) {
    auto meeting = bu::read_session_meeting(*worker, session_id);
    if (!meeting || (*meeting && (*meeting)->role == bu::MeetingRole::guest)) co_return nullptr;
  }
  auto listing = members(worker);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(listed.error());
  std::string people;
  for (const auto& id : user_ids) {
    auto found = std::find_if(listed->begin(), listed->end(), [&](const bu::Member& m) { return m.user_id == id; });
    if (found == listed->end()) {
      co_return std::unexpected(std::string("Nothing was shared: one of the people named is not a member of your team."));
    }
    people += (people.empty() ? "" : ", ") + person(*found);
  }
  auto titling = session_title(app, *worker, session_id);
  const std::string name = co_await std::move(titling);
  const std::string title = "“" + name + "”";
  host::UserQuestion question;
  std::string not_done;
  if (sharing == Sharing::invite) {
    question = {.title = "Invite teammates to this meeting?",
                .message = "Brevanto asks to invite " + people + " to the meeting you record in " + title +
                           ". Each of them is asked to join and record it; your team's server then keeps their "
                           "recordings and yours as one meeting.",
                .confirm = "Invite",
                .decline = "Don't invite"};
    not_done = "Nobody was invited to " + title;
  } else {
    question = {.title = "Put your recording in a teammate's meeting?",
                .message = "Brevanto asks to put your recording " + title + " and the recording of " + people +
                           " in one meeting on your team's server, which then keeps them together for your team.",
                .confirm = "Put them together",
                .decline = "Keep it apart"};
    not_done = "Your recording " + title + " was not put in " + people + "'s meeting";
  }
  auto asking = ask(std::move(question));
  const auto answer = co_await std::move(asking);
  if (answer == host::QuestionAnswer::approved) co_return nullptr;
  co_return std::unexpected(host::unconfirmed_text(answer, host::asks_in_terminal(app), not_done));
}

}  // namespace brevanto_plugin
