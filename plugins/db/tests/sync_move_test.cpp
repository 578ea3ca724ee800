// Moving sync to another server: it goes ahead only on the user's own answer in the back end's dialog,
// or, where no dialog reaches the user, with the one code printed for that very move.
#include <gtest/gtest.h>

#include <async/runtime.hpp>

#include "db-plugin/sync_move.hpp"

namespace db_plugin {
namespace {

struct Terminal {
  std::vector<std::string> lines;
  MoveCodes codes{[this](const std::string& line) { lines.push_back(line); }};
  // The code of the last line printed.
  std::string last_code() const {
    const auto at = lines.back().find("the code ");
    return at == std::string::npos ? std::string{} : lines.back().substr(at + 9, 9);
  }
};

TEST(SyncMove, GoesAheadOnlyOnTheUsersAnswerOrThePrintedCode) {
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  const SyncMove move{"your relay at http://127.0.0.1:8787", "the relay at http://127.0.0.1:9999"};
  Terminal terminal;
  std::vector<UserQuestion> asked;
  ApprovalAnswer answer = ApprovalAnswer::approved;
  const auto confirm = [&](SyncMove which, std::optional<std::string> code) {
    AskUser ask = [&](UserQuestion question) -> async::Task<ApprovalAnswer> {
      asked.push_back(std::move(question));
      co_return answer;
    };
    return runtime.block_on(confirm_sync_move(ask, terminal.codes, std::move(which), std::move(code)));
  };

  // In the window: the dialog names both servers; a code from the page counts for nothing there.
  EXPECT_TRUE(confirm(move, std::nullopt));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].message.find(move.from), std::string::npos);
  EXPECT_NE(asked[0].message.find(move.to), std::string::npos);
  EXPECT_EQ(asked[0].decline, "Cancel");
  answer = ApprovalAnswer::declined;
  EXPECT_EQ(confirm(move, "1234-5678").error(),
            "Sync was not moved to the relay at http://127.0.0.1:9999: the move was not confirmed in Brevanto's dialog.");
  EXPECT_TRUE(terminal.lines.empty());

  // In the browser: a code printed with both servers; the page's own guess, a code of another move, a
  // code used before and one after a wrong guess are refused, each printing a new one.
  answer = ApprovalAnswer::cannot_ask;
  const std::string asks_code =
      "To move sync from your relay at http://127.0.0.1:8787 to the relay at http://127.0.0.1:9999, enter the "
      "confirmation code Brevanto printed in the terminal where it runs.";
  EXPECT_EQ(confirm(move, std::nullopt).error(), asks_code);
  ASSERT_EQ(terminal.lines.size(), 1u);
  EXPECT_NE(terminal.lines[0].find(move.from), std::string::npos);
  EXPECT_NE(terminal.lines[0].find(move.to), std::string::npos);
  const auto first = terminal.last_code();
  ASSERT_EQ(first.size(), 9u) << terminal.lines[0];
  EXPECT_EQ(confirm(move, "0000-0000").error(), "That code was not the one printed for this move. " + asks_code);
  EXPECT_FALSE(confirm(move, first)) << "a wrong guess ends the code";
  EXPECT_FALSE(confirm({move.from, "the relay at http://127.0.0.1:7777"}, terminal.last_code()));
  EXPECT_FALSE(confirm(move, std::nullopt));
  const auto right = terminal.last_code();
  EXPECT_TRUE(confirm(move, " " + right.substr(0, 4) + right.substr(5) + " "));
  EXPECT_FALSE(confirm(move, right)) << "a code counts once";
  EXPECT_EQ(terminal.lines.size(), 6u);
}

}  // namespace
}  // namespace db_plugin
