#include "updater2-plugin/tray_updater.hpp"

#include "updater2-plugin/plugin.hpp"

namespace updater2_plugin {

namespace {

const std::string kNotReady = "the updater is not set up";

}  // namespace

void Updater2TrayUpdater::attach(host::AppHandle app) {
  std::lock_guard lock(mutex_);
  app_ = app.weak();
}

std::optional<host::AppHandle> Updater2TrayUpdater::app() const {
  std::lock_guard lock(mutex_);
  auto core = app_.lock();
  if (!core) return std::nullopt;
  return host::AppHandle(std::move(core));
}

async::Task<std::expected<std::optional<std::string>, std::string>> Updater2TrayUpdater::check() {
  auto handle = app();
  if (!handle) co_return std::unexpected(kNotReady);
  auto checked = co_await check_for_update(*handle);
  if (!checked) co_return std::unexpected(checked.error().to_string());
  co_return *checked;
}

async::Task<std::expected<bool, std::string>> Updater2TrayUpdater::is_downloaded(std::string version) {
  auto handle = app();
  if (!handle) co_return std::unexpected(kNotReady);
  co_return is_update_cached(*handle, version);
}

async::Task<std::expected<void, std::string>> Updater2TrayUpdater::download(std::string version) {
  auto handle = app();
  if (!handle) co_return std::unexpected(kNotReady);
  auto downloaded = co_await download_update(*handle, std::move(version));
  if (!downloaded) co_return std::unexpected(downloaded.error().to_string());
  co_return std::expected<void, std::string>{};
}

async::Task<std::expected<void, std::string>> Updater2TrayUpdater::install(std::string version) {
  auto handle = app();
  if (!handle) co_return std::unexpected(kNotReady);
  auto installed = co_await install_downloaded_update(*handle, std::move(version));
  if (!installed) co_return std::unexpected(installed.error().to_string());
  co_return std::expected<void, std::string>{};
}

}  // namespace updater2_plugin
