#include "async/clock.hpp"
#include "async/task.hpp"
#include "db-plugin/plugin.hpp"
#include "db-plugin/rezavoviv_sync_helpers.hpp"

namespace db_plugin {
namespace {

async::Task<void> remove_subscriptions(RemoveSubscription remove, std::vector<std::string> ids) {
  for (auto& id : ids) co_await remove(std::move(id));
}

}  // namespace

void end_page_database_work(const std::shared_ptr<DbRuntime>& runtime, std::string_view label,
                            const async::Executor& executor) {
  runtime->running_statements().stop_all(label);
  auto ids = runtime->renderers().close_renderer(label);
  if (ids.empty() || !runtime->remove_subscription()) return;
  async::spawn(executor, remove_subscriptions(runtime->remove_subscription(), std::move(ids))).detach();
}

bool nudge_sync_on_focus(DbRuntime& runtime) {
  if (!runtime.take_nudge_turn(async::Clock::global().now())) return false;
  nudge_sync(runtime);
  return true;
}

}  // namespace db_plugin
