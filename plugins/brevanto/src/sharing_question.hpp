#pragma once
// Giving a meeting or a recording to teammates is the user's step: `invite` and `link_recording` ask
// first (libs/host's confirm_with_user, outside the page), naming the people (from the team's member
// list; an id that is no member is refused unasked) and the session's title.
#include "team_commands.hpp"

#include <host/app_handle.hpp>
#include <host/user_question.hpp>

#include <string>
#include <vector>

namespace brevanto_plugin {

enum class Sharing { invite, link };

// Asks through `ask`; nothing when the user confirmed, else the sentence why nothing was shared.
async::Task<Done> confirm_sharing(host::AppHandle app, host::AskUser ask, Worker worker, std::string session_id,
                                  std::vector<std::string> user_ids, Sharing sharing);

}  // namespace brevanto_plugin
