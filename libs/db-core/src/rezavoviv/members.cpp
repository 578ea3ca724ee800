#include "db-core/rezavoviv/members.hpp"

namespace db_core::rezavoviv_ops {

SyncMembers* sync_members(const Db& db) { return static_cast<SyncMembers*>(db.sync_members().get()); }

}  // namespace db_core::rezavoviv_ops
