#include "db-core/rezavoviv/open.hpp"

#include "db-core/rezavoviv/members.hpp"
#include "rezavoviv/load.hpp"

namespace db_core::rezavoviv_ops {

namespace {

DbCoreError extension_error(const ::rezavoviv::RezavovivError& error) {
  return DbCoreError(DbCoreError::SyncExtension{error.to_string()});
}

async::Task<std::expected<void, Error>> load(std::shared_ptr<SyncMembers> members, PooledConnection& conn) {
  auto loaded = co_await ::rezavoviv::load_sync_extension(conn, members->cells);
  if (!loaded) co_return std::unexpected(::rezavoviv::to_configuration_error(loaded.error()));
  co_return std::expected<void, Error>{};
}

}  // namespace

SyncExtensionSetup rezavoviv_sync_extension() {
  auto members = std::make_shared<SyncMembers>();
  SyncExtensionSetup setup;
  setup.prepare = [members](const std::optional<std::filesystem::path>& db_path)
      -> std::expected<std::filesystem::path, DbCoreError> {
    auto path = ::rezavoviv::prepare_rezavoviv_cells(members->cells, db_path);
    if (!path) return std::unexpected(extension_error(path.error()));
    return *path;
  };
  setup.load = [members](PooledConnection& conn) { return load(members, conn); };
  setup.wal_required = [](std::expected<std::string, Error> journal_mode) {
    if (!journal_mode) return extension_error(::rezavoviv::RezavovivError(std::move(journal_mode.error())));
    return extension_error(::rezavoviv::RezavovivError::WalRequired{});
  };
  setup.release_handle = [weak = std::weak_ptr<SyncMembers>(members)] {
    if (auto held = weak.lock()) rezavoviv_release_runtime(*held);
  };
  setup.members = std::move(members);
  return setup;
}

}  // namespace db_core::rezavoviv_ops
