#include "db-plugin/user_confirmation.hpp"

#include <async/clock.hpp>
#include <async/oneshot.hpp>
#include <host/desktop_services.hpp>

namespace db_plugin {

async::Task<ApprovalAnswer> ask_user_in_dialog(host::AppHandle app, UserQuestion question) {
  auto& desktop = app.desktop_services();
  if (!desktop.reaches_the_user()) co_return ApprovalAnswer::cannot_ask;
  auto channel = async::oneshot<bool>();
  auto reply = std::make_shared<std::optional<async::OneshotSender<bool>>>(std::move(channel.first));
  host::MessageDialog dialog{.title = std::move(question.title),
                             .message = std::move(question.message),
                             .kind = host::MessageDialog::Kind::warning,
                             .buttons = std::pair<std::string, std::string>{std::move(question.confirm),
                                                                            std::move(question.decline)},
                             .enter_confirms = false};
  desktop.show_message_dialog(std::move(dialog), [reply](bool confirmed) {
    if (*reply) (void)std::move(**reply).send(confirmed);
    reply->reset();
  });
  auto receive = channel.second.recv();
  auto waited = async::timeout(kApprovalWait, std::move(receive));
  auto outcome = co_await std::move(waited);
  const bool approved = outcome && *outcome && **outcome;
  co_return approved ? ApprovalAnswer::approved : ApprovalAnswer::declined;
}

AskUser app_ask_user(host::AppHandle app) {
  return [app](UserQuestion question) { return ask_user_in_dialog(app, std::move(question)); };
}

}  // namespace db_plugin
