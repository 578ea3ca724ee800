// Questions only the user answers, in the browser mode: asked on a terminal (here a pipe the test types
// into), one at a time, never answered by a line typed before the question, nor by the dialog queue.
#include "host/user_question.hpp"

#include "host/testing/headless_app.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace host {
namespace {

const UserQuestion kMove{.title = "Move sync to another server?",
                         .message = "From your relay at http://127.0.0.1:1 to http://127.0.0.1:2.",
                         .confirm = "Move sync",
                         .decline = "Cancel"};

// A pipe standing for the terminal: what was printed, and lines typed into it.
class TypedTerminal {
 public:
  TypedTerminal() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    terminal = make_line_terminal(fds_[0], [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      printed_.push_back(text);
      changed_.notify_all();
    });
  }
  ~TypedTerminal() { close_input(); }

  void type(const std::string& line) const { ASSERT_EQ(::write(fds_[1], line.data(), line.size()), ssize_t(line.size())); }
  void close_input() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Waits until `count` texts were printed; the last of them.
  std::string printed(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return printed_.size() >= count; });
    return printed_[count - 1];
  }

  std::shared_ptr<QuestionTerminal> terminal;

 private:
  int fds_[2]{-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> printed_;
};

struct Asking {
  explicit Asking(std::shared_ptr<QuestionTerminal> terminal, std::filesystem::path dialog_answers = {})
      : app([](Builder&) {}, {.dialog_answers_file = std::move(dialog_answers)}) {
    app.handle().manage_shared<QuestionTerminal>(std::move(terminal));
  }
  std::future<QuestionAnswer> ask(UserQuestion question = kMove) {
    return std::async(std::launch::async, [this, question] { return runtime.block_on(ask_the_user(app.handle(), question)); });
  }
  testing::HeadlessApp app;
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
};

TEST(UserQuestion, TheTerminalsAnswerDecidesAndALineTypedBeforeTheQuestionAnswersNothing) {
  TypedTerminal typed;
  Asking asking(typed.terminal);
  EXPECT_TRUE(asks_in_terminal(asking.app.handle()));

  typed.type("yes\n");  // nothing asked yet: dropped
  auto first = asking.ask();
  const auto question = typed.printed(1);
  EXPECT_NE(question.find("Brevanto asks: Move sync to another server?"), std::string::npos);
  EXPECT_NE(question.find("http://127.0.0.1:2"), std::string::npos);
  typed.type("no\n");
  EXPECT_EQ(first.get(), QuestionAnswer::declined);

  auto second = asking.ask();
  typed.printed(3);  // the first's closing line, then this question
  typed.type("  YES \n");
  EXPECT_EQ(second.get(), QuestionAnswer::approved);
  EXPECT_NE(typed.printed(4).find("Confirmed"), std::string::npos);

  auto third = asking.ask();
  typed.printed(5);
  typed.type("sure\n");
  EXPECT_EQ(third.get(), QuestionAnswer::declined);
}

TEST(UserQuestion, OneQuestionAtATimeAndTheDialogQueueNeverAnswersIt) {
  test_support::TempDir dir;
  // A queue that would approve a window's dialog: the browser mode's question is not a dialog.
  const auto queue = dir.write_file("answers.json", "[true, true, true]");
  TypedTerminal typed;
  Asking asking(typed.terminal, queue);

  auto pending = asking.ask();
  typed.printed(1);
  // Requests while it waits are refused at once and leave it waiting.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(asking.ask().get(), QuestionAnswer::busy);
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(dir.read_file("answers.json"), "[true, true, true]");
  typed.type("yes\n");
  EXPECT_EQ(pending.get(), QuestionAnswer::approved);
}

TEST(UserQuestion, NoUsableInputCannotAsk) {
  // Standard input at /dev/null (started from a menu or by a service): nothing can answer.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  Asking from_null(make_line_terminal(null_fd, [](const std::string&) {}));
  EXPECT_EQ(from_null.ask().get(), QuestionAnswer::cannot_ask);
  ::close(null_fd);

  // A pipe whose other end is gone: its end comes as the question waits.
  TypedTerminal typed;
  typed.close_input();
  Asking asking(typed.terminal);
  EXPECT_EQ(asking.ask().get(), QuestionAnswer::cannot_ask);
  EXPECT_EQ(asking.ask().get(), QuestionAnswer::cannot_ask);  // and stays so
}

TEST(UserQuestion, TheRefusalSaysWhyAndHow) {
  const std::string step = "Sync was not moved to http://127.0.0.1:2";
  struct Case {
    QuestionAnswer answer;
    bool terminal;
    std::string says;
  } cases[] = {
      {QuestionAnswer::declined, true, "not confirmed in the terminal where Brevanto runs"},
      {QuestionAnswer::declined, false, "not confirmed in Brevanto's dialog"},
      {QuestionAnswer::busy, true, "already waiting for your answer to another question"},
      {QuestionAnswer::cannot_ask, true, "Start it from a terminal window"},
  };
  for (const auto& c : cases) {
    const auto text = unconfirmed_text(c.answer, c.terminal, step);
    EXPECT_TRUE(text.starts_with(step + ": ")) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace host
