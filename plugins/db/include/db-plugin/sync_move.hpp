#pragma once
// Moving sync to another server is the user's step, never a page's alone: the relay's address changed
// once a relay is set up on this computer (`set_up_relay`), and `sync.source` switched (`set_sync_source`)
// to the relay, or away from a relay that is set up. In Brevanto's window the back end asks in its own
// dialog, naming the old and the new server. In the browser mode, where no dialog reaches the user, it
// prints a one-time code with both servers on the terminal Brevanto runs in, and the move goes ahead
// only when the call comes again with that code, which the page cannot read. The first relay (none set
// up yet, sync through it) and a switch from no relay to the account's server need neither: sync had no
// server to move from.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <async/core.hpp>
#include <host/app_handle.hpp>

#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/user_confirmation.hpp"

namespace db_plugin {

// The servers of a move, as the user reads them ("your relay at http://127.0.0.1:8787").
struct SyncMove {
  std::string from;
  std::string to;
  bool operator==(const SyncMove&) const = default;
};

// The words the front end knows the refusal asking for the printed code by.
inline constexpr const char* kMoveCodeWords = "confirmation code Brevanto printed";
// How long a printed code counts.
inline constexpr auto kMoveCodeLife = std::chrono::minutes(10);

// The one code printed for the move last asked for in the browser mode.
class MoveCodes {
 public:
  using Print = std::function<void(const std::string& line)>;
  explicit MoveCodes(Print print) : print_(std::move(print)) {}
  // Whether `code` (digits; other characters ignored) is the one printed for this very move within
  // kMoveCodeLife. A code is taken once: right or wrong, it counts no more.
  bool take(const SyncMove& move, std::string_view code);
  // Prints a new code for `move`; the one before counts no more.
  void print_code(const SyncMove& move);

 private:
  struct Pending {
    SyncMove move;
    std::string code;
    std::chrono::steady_clock::time_point until;
  };
  std::mutex mutex_;
  Print print_;
  std::optional<Pending> pending_;
};
// The process's codes, printed on its standard output.
MoveCodes& app_move_codes();

// Goes ahead (an empty result) once the user confirmed `move` in the dialog, or in the browser mode
// when `code` is the one printed for it; otherwise a sentence (declined; or, printing a new code, what to
// enter).
async::Task<E2eeResult<void>> confirm_sync_move(AskUser ask, MoveCodes& codes, SyncMove move,
                                                std::optional<std::string> code);

// `set_sync_source`: `sync.source` of the settings to "relay" or "account", confirmed as above where it
// moves sync; the same source again changes nothing.
async::Task<E2eeResult<void>> set_sync_source(host::AppHandle app, std::string source, std::optional<std::string> code);

// Whether `sync.source` of the settings is "account".
bool sync_through_account(const host::AppHandle& app);

}  // namespace db_plugin
