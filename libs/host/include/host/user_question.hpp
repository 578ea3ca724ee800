#pragma once
// What only the user may decide, asked outside the page. In Brevanto's window: the desktop's own message
// dialog, its focus and Enter on the declining button (a key press meant for the page does not confirm).
// In the browser mode (the headless backend): a question printed on Brevanto's standard output and
// answered on its standard input, which only the back end reads; the page can neither see the answer
// nor give it, and the test queue of message dialogs never answers it.
//
// One question is pending at a time in the process: a request while one is pending is answered `busy`
// at once and leaves the pending one as it is. A question nobody answers within kQuestionWait counts
// as declined. Where no standard input can answer (it is /dev/null, closed or at its end) the browser
// mode answers `cannot_ask` at once.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <async/core.hpp>

#include "host/app_handle.hpp"

namespace host {

// How long the user has to answer.
inline constexpr auto kQuestionWait = std::chrono::minutes(3);

enum class QuestionAnswer { approved, declined, busy, cannot_ask };

struct UserQuestion {
  std::string title;
  std::string message;  // plain text; names everything being decided (servers, the person, the address)
  std::string confirm;  // the confirming button's label
  std::string decline;  // the other button's, where the focus rests
};

// Where the browser mode asks: the terminal Brevanto runs in. The process's own reads its standard input
// on a thread of its own (started with the first question) and drops every line typed while no question
// is pending, so nothing typed before a question answers it. Tests install another with
// `app.manage_shared<QuestionTerminal>(...)`.
class QuestionTerminal {
 public:
  using Answered = std::function<void(std::optional<std::string> line)>;
  virtual ~QuestionTerminal() = default;
  // Whether a line can still come (standard input is a terminal, a pipe or a socket, and not at its end).
  virtual bool usable() = 0;
  // Prints `text` and calls `answered` once, on any thread, with the next line typed, or none when the
  // input ended first. At most one question is asked at a time.
  virtual void ask(const std::string& text, Answered answered) = 0;
  // Ends the question asked: `answered` is not called any more, and `line` is printed.
  virtual void withdraw(const std::string& line) = 0;
};

// The process's terminal on its standard input and output.
std::shared_ptr<QuestionTerminal> standard_terminal();
// A terminal reading lines from `input_fd` and printing through `print` (standard_terminal's kind; tests
// give it a pipe).
std::shared_ptr<QuestionTerminal> make_line_terminal(int input_fd, std::function<void(const std::string&)> print);

// Asks `question` as described above: the window's dialog with the desktop backend, the terminal
// (the app's QuestionTerminal state, else standard_terminal()) with the headless one.
async::Task<QuestionAnswer> ask_the_user(AppHandle app, UserQuestion question);

// Whether questions go to the terminal (the browser mode) rather than to a dialog.
bool asks_in_terminal(const AppHandle& app);

// The sentence for a step that was not done because `answer` was not approved: `not_done` says what
// ("Sync was not moved to your relay at https://…"), the rest why and, where it helps, how to do it.
std::string unconfirmed_text(QuestionAnswer answer, bool in_terminal, std::string_view not_done);

// ask_the_user, then nothing when approved, else unconfirmed_text.
async::Task<std::expected<void, std::string>> confirm_with_user(AppHandle app, UserQuestion question,
                                                                std::string not_done);

// A way to ask, for code that tests give another one.
using AskUser = std::function<async::Task<QuestionAnswer>(UserQuestion)>;
AskUser app_ask_user(AppHandle app);

}  // namespace host
