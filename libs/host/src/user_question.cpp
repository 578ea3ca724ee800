#include "host/user_question.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include <async/clock.hpp>
#include <async/oneshot.hpp>

#include "host/desktop_services.hpp"
#include "host/testing/virtual_desktop.hpp"

namespace host {
namespace {

// A terminal reading lines from `fd` on a thread of its own and printing through `print`. A question is
// armed on that thread: whatever was typed before it is read and dropped first, then the question is
// printed, and only a line that comes after answers it.
class LineTerminal final : public QuestionTerminal, public std::enable_shared_from_this<LineTerminal> {
 public:
  LineTerminal(int fd, std::function<void(const std::string&)> print) : fd_(fd), print_(std::move(print)) {}

  bool usable() override {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return false;
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || ::isatty(fd_) == 1;
  }

  void ask(const std::string& text, Answered answered) override {
    std::unique_lock lock(mutex_);
    if (ended_ || !start_reading()) {
      lock.unlock();
      answered(std::nullopt);
      return;
    }
    asked_ = Asked{text, std::move(answered)};
    pending_.reset();
    const char wake = 1;
    (void)!::write(wake_[1], &wake, 1);
  }

  void withdraw(const std::string& line) override {
    std::lock_guard lock(mutex_);
    asked_.reset();
    pending_.reset();
    if (!line.empty()) print_(line);
  }

 private:
  struct Asked {
    std::string text;
    Answered answered;
  };

  // Under the lock. The reader lives as long as the process: a read of standard input is not cancelled.
  bool start_reading() {
    if (reading_) return true;
    if (::pipe2(wake_, O_CLOEXEC) != 0) return false;
    reading_ = true;
    std::thread([self = shared_from_this()] { self->read_lines(); }).detach();
    return true;
  }

  // Reads and drops what is waiting on the input now.
  void drop_waiting_input() {
    char chunk[512];
    for (int waiting = 0; ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;) {
      const auto got = ::read(fd_, chunk, std::min<std::size_t>(sizeof chunk, static_cast<std::size_t>(waiting)));
      if (got <= 0) break;
    }
  }

  void read_lines() {
    std::string buffered;
    char chunk[512];
    for (;;) {
      pollfd watched[2] = {{.fd = fd_, .events = POLLIN, .revents = 0}, {.fd = wake_[0], .events = POLLIN, .revents = 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watched[1].revents & POLLIN) {
        char wake[16];
        (void)!::read(wake_[0], wake, sizeof wake);
        std::lock_guard lock(mutex_);
        if (asked_) {
          drop_waiting_input();
          buffered.clear();
          print_(asked_->text);
          pending_ = std::move(asked_->answered);
          asked_.reset();
        }
        continue;
      }
      if (!(watched[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      const auto got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      buffered.append(chunk, static_cast<std::size_t>(got));
      for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
        std::string line = buffered.substr(0, end);
        buffered.erase(0, end + 1);
        deliver(std::move(line));
      }
      // A line without its end for this long is nobody's answer.
      if (buffered.size() > 4096) buffered.clear();
    }
    std::optional<Answered> waiting;
    std::optional<Asked> asked;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      waiting = std::move(pending_);
      pending_.reset();
      asked = std::move(asked_);
      asked_.reset();
    }
    if (waiting) (*waiting)(std::nullopt);
    if (asked) asked->answered(std::nullopt);
  }

  // A line typed while no question waits is dropped: it answers nothing asked later.
  void deliver(std::string line) {
    std::optional<Answered> waiting;
    {
      std::lock_guard lock(mutex_);
      waiting = std::move(pending_);
      pending_.reset();
    }
    if (waiting) (*waiting)(std::move(line));
  }

  const int fd_;
  std::function<void(const std::string&)> print_;
  std::mutex mutex_;
  bool reading_ = false;
  bool ended_ = false;
  int wake_[2]{-1, -1};
  std::optional<Asked> asked_;     // asked, not printed yet
  std::optional<Answered> pending_;  // printed, waiting for its line
};

// The one question of the process being asked; released when its asking ends, however it ends.
std::atomic<bool> question_pending{false};

class PendingQuestion {
 public:
  PendingQuestion() : held_(!question_pending.exchange(true)) {}
  ~PendingQuestion() {
    if (held_) question_pending.store(false);
  }
  PendingQuestion(const PendingQuestion&) = delete;
  PendingQuestion& operator=(const PendingQuestion&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

std::string trimmed_lower(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  std::string lower(text);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string terminal_text(const UserQuestion& question) {
  return "Brevanto asks: " + question.title + "\n" + question.message + "\nType yes and press Enter to " +
         "confirm (\"" + question.confirm + "\"); anything else is \"" + question.decline + "\".";
}

async::Task<QuestionAnswer> ask_in_dialog(AppHandle app, UserQuestion question) {
  auto& desktop = app.desktop_services();
  if (!desktop.reaches_the_user()) co_return QuestionAnswer::cannot_ask;
  auto channel = async::oneshot<bool>();
  auto reply = std::make_shared<std::optional<async::OneshotSender<bool>>>(std::move(channel.first));
  MessageDialog dialog{.title = std::move(question.title),
                       .message = std::move(question.message),
                       .kind = MessageDialog::Kind::warning,
                       .buttons = std::pair<std::string, std::string>{std::move(question.confirm),
                                                                      std::move(question.decline)},
                       .enter_confirms = false};
  desktop.show_message_dialog(std::move(dialog), [reply](bool confirmed) {
    if (*reply) (void)std::move(**reply).send(confirmed);
    reply->reset();
  });
  auto receive = channel.second.recv();
  auto waited = async::timeout(kQuestionWait, std::move(receive));
  auto outcome = co_await std::move(waited);
  const bool approved = outcome && *outcome && **outcome;
  co_return approved ? QuestionAnswer::approved : QuestionAnswer::declined;
}

// Withdraws the terminal's question when the asking ends before an answer (time ran out, or the
// command was cancelled).
struct TerminalQuestionScope {
  std::shared_ptr<QuestionTerminal> terminal;
  std::string closing;
  ~TerminalQuestionScope() {
    if (terminal) terminal->withdraw(closing);
  }
};

async::Task<QuestionAnswer> ask_in_terminal(AppHandle app, UserQuestion question) {
  std::shared_ptr<QuestionTerminal> terminal = app.try_state<QuestionTerminal>();
  if (!terminal) terminal = standard_terminal();
  if (!terminal->usable()) co_return QuestionAnswer::cannot_ask;
  auto channel = async::oneshot<std::optional<std::string>>();
  auto reply =
      std::make_shared<std::optional<async::OneshotSender<std::optional<std::string>>>>(std::move(channel.first));
  auto guard = std::make_shared<std::mutex>();
  TerminalQuestionScope scope{terminal, ""};
  terminal->ask(terminal_text(question), [reply, guard](std::optional<std::string> line) {
    std::lock_guard lock(*guard);
    if (*reply) (void)std::move(**reply).send(std::move(line));
    reply->reset();
  });
  auto receive = channel.second.recv();
  auto waited = async::timeout(kQuestionWait, std::move(receive));
  auto outcome = co_await std::move(waited);
  if (!outcome) {
    scope.closing = "No answer came in time: \"" + question.decline + "\".";
    co_return QuestionAnswer::declined;
  }
  if (!*outcome || !**outcome) {
    scope.terminal.reset();
    co_return QuestionAnswer::cannot_ask;
  }
  const bool approved = trimmed_lower(***outcome) == "yes";
  scope.closing = approved ? "Confirmed: \"" + question.confirm + "\"." : "Not confirmed: \"" + question.decline + "\".";
  co_return approved ? QuestionAnswer::approved : QuestionAnswer::declined;
}

}  // namespace

std::shared_ptr<QuestionTerminal> make_line_terminal(int input_fd, std::function<void(const std::string&)> print) {
  return std::make_shared<LineTerminal>(input_fd, std::move(print));
}

std::shared_ptr<QuestionTerminal> standard_terminal() {
  static const auto terminal = make_line_terminal(STDIN_FILENO, [](const std::string& text) {
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
  });
  return terminal;
}

bool asks_in_terminal(const AppHandle& app) { return virtual_desktop(app.backend()) != nullptr; }

async::Task<QuestionAnswer> ask_the_user(AppHandle app, UserQuestion question) {
  PendingQuestion pending;
  if (!pending.held()) co_return QuestionAnswer::busy;
  if (asks_in_terminal(app)) {
    auto asking = ask_in_terminal(app, std::move(question));
    co_return co_await std::move(asking);
  }
  auto asking = ask_in_dialog(app, std::move(question));
  co_return co_await std::move(asking);
}

std::string unconfirmed_text(QuestionAnswer answer, bool in_terminal, std::string_view not_done) {
  const std::string done(not_done);
  switch (answer) {
    case QuestionAnswer::approved:
      return {};
    case QuestionAnswer::declined:
      return done + (in_terminal ? ": it was not confirmed in the terminal where Brevanto runs."
                                 : ": it was not confirmed in Brevanto's dialog.");
    case QuestionAnswer::busy:
      return done + ": Brevanto is already waiting for your answer to another question" +
             (in_terminal ? " in the terminal where it runs" : " in its dialog") + ". Answer that one, then try again.";
    case QuestionAnswer::cannot_ask:
      return done + (in_terminal ? ": in the browser Brevanto asks you to confirm this in the terminal it was started "
                                   "from, and this Brevanto has no terminal to ask in. Start it from a terminal "
                                   "window (or open Brevanto's own window) and try again."
                                 : ": Brevanto cannot show its dialog to ask you.");
  }
  return done + ".";
}

async::Task<std::expected<void, std::string>> confirm_with_user(AppHandle app, UserQuestion question,
                                                                std::string not_done) {
  const bool in_terminal = asks_in_terminal(app);
  auto asking = ask_the_user(app, std::move(question));
  const auto answer = co_await std::move(asking);
  if (answer == QuestionAnswer::approved) co_return std::expected<void, std::string>{};
  co_return std::unexpected(unconfirmed_text(answer, in_terminal, not_done));
}

AskUser app_ask_user(AppHandle app) {
  return [app](UserQuestion question) { return ask_the_user(app, std::move(question)); };
}

}  // namespace host
