#pragma once
// The live-query commands of the db plugin, over libs/db-reactive: subscribe binds a live query to the
// calling web view's renderer (so that it ends with the page), unsubscribe ends one by id.
#include <memory>
#include <string>
#include <vector>

#include <host/channel.hpp>
#include <nlohmann/json.hpp>

#include "async/core.hpp"
#include "db-plugin/errors.hpp"
#include "db-plugin/renderer.hpp"
#include "db-plugin/runtime.hpp"
#include "db-reactive/records.hpp"
#include "db-reactive/runtime.hpp"

namespace db_plugin {

// Delivers a live query's events through the web view's renderer to its channel.
class RendererEventSink : public db_reactive::EventSink {
 public:
  explicit RendererEventSink(RendererSink sink) : sink_(std::move(sink)) {}
  std::expected<void, std::string> deliver(const db_reactive::QueryEvent& event) override;

 private:
  RendererSink sink_;
};

// In order: the label's renderer, the readiness gate, the live query (first event delivered before the
// answer), then the id is attached to the renderer; a renderer closed meanwhile removes the subscription
// again and fails with "live query renderer has closed".
async::Task<DbResult<db_reactive::SubscriptionRegistration>> subscribe_live(
    std::shared_ptr<DbRuntime> runtime, std::shared_ptr<const db_reactive::LiveQueryRuntime> live, std::string label,
    std::string sql, std::vector<nlohmann::json> params, host::Channel on_event);

// Removes the subscription, then forgets its id in every renderer whatever the outcome:
// "subscription not found: <id>" for an id that is not registered.
async::Task<DbResult<void>> unsubscribe_live(std::shared_ptr<DbRuntime> runtime,
                                             std::shared_ptr<const db_reactive::LiveQueryRuntime> live,
                                             std::string id);

// The removal the renderer clean-up uses (outcomes ignored).
RemoveSubscription live_query_removal(std::shared_ptr<const db_reactive::LiveQueryRuntime> live);

}  // namespace db_plugin
