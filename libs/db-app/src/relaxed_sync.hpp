#pragma once
// While one of these lives, the connection's commits do not wait for the disk: in WAL mode
// "synchronous = NORMAL" keeps the file consistent through a crash or power loss, which may only undo
// the last commits. The connection's own setting is back when it goes, so the next commit syncs
// everything written before it. Outside WAL mode it changes nothing (there NORMAL is not safe from
// power loss).
#include <optional>
#include <string>

#include <db-core/sqlite.hpp>

namespace db_app::detail {

class RelaxedSync {
 public:
  explicit RelaxedSync(db_core::Connection& conn) : conn_(conn) {
    if (pragma_text("journal_mode") != "wal") return;
    auto level = pragma_text("synchronous");
    if (!level || !conn_.execute("PRAGMA synchronous = NORMAL")) return;
    previous_ = std::move(*level);
  }
  ~RelaxedSync() {
    if (previous_) (void)conn_.execute("PRAGMA synchronous = " + *previous_);
  }
  RelaxedSync(const RelaxedSync&) = delete;
  RelaxedSync& operator=(const RelaxedSync&) = delete;

 private:
  std::optional<std::string> pragma_text(const std::string& name) {
    auto stmt = conn_.prepare("PRAGMA " + name);
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return stmt->column_text(0);
  }

  db_core::Connection& conn_;
  std::optional<std::string> previous_;
};

}  // namespace db_app::detail
