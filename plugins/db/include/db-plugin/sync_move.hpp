#pragma once
// Where sync goes is the user's step, never a page's alone: the first relay set up on this computer, a
// relay's address changed once one is set up, another token for the relay set up (`set_up_relay`), and
// `sync.source` switched (`set_sync_source`) to the relay, or away from a relay that is set up. The back
// end asks the user outside the page (host/user_question.hpp: its own dialog in the window, its terminal
// in the browser mode), naming the servers. A switch from no relay to the account's server needs no
// question: sync had no server to move from, and the account is the one the user signed in with.
#include <string>

#include <async/core.hpp>
#include <host/app_handle.hpp>
#include <host/user_question.hpp>

#include "db-plugin/e2ee_commands.hpp"

namespace db_plugin {

// The servers of a move, as the user reads them ("your relay at http://127.0.0.1:8787"); `from` empty
// for the first server sync goes through.
struct SyncMove {
  std::string from;
  std::string to;
  bool operator==(const SyncMove&) const = default;
};

// The question for `move`, naming both servers (or the first one).
host::UserQuestion move_question(const SyncMove& move);

// Goes ahead (an empty result) once the user confirmed `move`; otherwise the sentence of host's
// `unconfirmed_text` (declined, another question pending, nowhere to ask).
async::Task<E2eeResult<void>> confirm_sync_move(host::AskUser ask, bool in_terminal, SyncMove move);

// `set_sync_source`: `sync.source` of the settings to "relay" or "account", confirmed as above where it
// moves sync; the same source again changes nothing.
async::Task<E2eeResult<void>> set_sync_source(host::AppHandle app, std::string source);

// Whether `sync.source` of the settings is "account".
bool sync_through_account(const host::AppHandle& app);

}  // namespace db_plugin
