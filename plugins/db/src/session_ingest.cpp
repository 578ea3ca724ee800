#include "db-plugin/session_ingest.hpp"

#include "base/log.hpp"
#include "log_targets.hpp"
#include "session-ingest/records.hpp"

namespace db_plugin {

async::Task<DbResult<SessionIngestApplyResult>> apply_session_ingest(std::shared_ptr<DbRuntime> runtime,
                                                                     std::string workspace_id,
                                                                     nlohmann::json envelope) {
  auto read = session_ingest::ingest_record_from_value<session_ingest::SessionIngestEnvelope>(envelope);
  if (!read) {
    base::log::warn(kCommandsLog, "rejected malformed session ingest envelope",
                    {{"workspace_id", workspace_id}, {"error", read.error().message}});
    co_return SessionIngestApplyResult::rejected;
  }
  envelope = nullptr;  // the records hold their own copy now
  auto applied = co_await session_ingest::apply_ingest_envelope(runtime->db(), workspace_id, *read);
  if (applied) co_return *applied;
  if (applied.error().is_database()) co_return std::unexpected(DbPluginError::io(applied.error().to_string()));
  base::log::warn(kCommandsLog, "rejected permanent session ingest envelope",
                  {{"workspace_id", workspace_id}, {"error", applied.error().to_string()}});
  co_return SessionIngestApplyResult::rejected;
}

}  // namespace db_plugin
