#include "live_queries.hpp"

#include "../window_session_policy.hpp"

namespace db_plugin {

std::expected<void, std::string> RendererEventSink::deliver(const db_reactive::QueryEvent& event) {
  if (const auto* result = std::get_if<db_reactive::QueryEvent::Result>(&event.value)) return sink_.send_rows(result->rows);
  return sink_.send_error(std::get<db_reactive::QueryEvent::Error>(event.value).message);
}

async::Task<DbResult<db_reactive::SubscriptionRegistration>> subscribe_live(
    std::shared_ptr<DbRuntime> runtime, std::shared_ptr<const db_reactive::LiveQueryRuntime> live, std::string label,
    std::string sql, std::vector<nlohmann::json> params, host::Channel on_event) {
  auto renderer = runtime->renderers().renderer_for(label, std::move(on_event));
  if (auto ready = co_await db_runtime_ready(runtime); !ready) co_return std::unexpected(std::move(ready.error()));
  auto sink = std::make_shared<RendererEventSink>(renderer);
  // A window bound to one session reads through its session's views, as its statement calls do.
  std::shared_ptr<const db_reactive::QueryScope> scope;
  if (auto session = runtime->window_session(label)) scope = std::make_shared<WindowSessionQueryScope>(std::move(*session));
  auto registration = co_await live->subscribe(std::move(sql), std::move(params), std::move(sink), std::move(scope));
  if (!registration) co_return std::unexpected(DbPluginError(std::move(registration.error())));
  if (!renderer.renderer->attach_subscription(registration->id)) {
    (void)co_await live->remove_subscription(registration->id);
    co_return std::unexpected(DbPluginError::io(std::string(kRendererClosed)));
  }
  co_return std::move(*registration);
}

async::Task<DbResult<void>> unsubscribe_live(std::shared_ptr<DbRuntime> runtime,
                                             std::shared_ptr<const db_reactive::LiveQueryRuntime> live,
                                             std::string id) {
  auto removed = co_await live->remove_subscription(id);
  runtime->renderers().forget_subscription(id);
  if (!removed) co_return std::unexpected(DbPluginError(std::move(removed.error())));
  co_return DbResult<void>{};
}

RemoveSubscription live_query_removal(std::shared_ptr<const db_reactive::LiveQueryRuntime> live) {
  return [live](std::string id) -> async::Task<void> { (void)co_await live->remove_subscription(std::move(id)); };
}

}  // namespace db_plugin
