#pragma once
// What only the user may decide, asked outside the page: the desktop's own message dialog, its focus and
// Enter on the declining button (a key press meant for the page does not confirm). Where no dialog
// reaches the user (the browser mode) the answer is cannot_ask at once. No page argument stands for the
// user's answer.
#include <chrono>
#include <functional>
#include <string>

#include <async/core.hpp>
#include <host/app_handle.hpp>

namespace db_plugin {

// How long the user has to answer a dialog.
inline constexpr auto kApprovalWait = std::chrono::minutes(3);

enum class ApprovalAnswer { approved, declined, cannot_ask };

struct UserQuestion {
  std::string title;
  std::string message;  // plain text
  std::string confirm;  // the confirming button's label
  std::string decline;  // the other button's, where the focus rests
};
using AskUser = std::function<async::Task<ApprovalAnswer>(UserQuestion)>;

// Asks in the desktop's message dialog, waiting at most kApprovalWait (no answer by then: declined).
async::Task<ApprovalAnswer> ask_user_in_dialog(host::AppHandle app, UserQuestion question);
AskUser app_ask_user(host::AppHandle app);

}  // namespace db_plugin
