#pragma once
// The tray's check-for-updates item over the updater's operations. The tray is built before the
// application exists: the updater2 plugin attaches the application to it at its set-up.
#include <host/app_handle.hpp>
#include <tray-plugin/update.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace updater2_plugin {

class Updater2TrayUpdater final : public tray_plugin::TrayUpdater {
 public:
  void attach(host::AppHandle app);

  async::Task<std::expected<std::optional<std::string>, std::string>> check() override;
  async::Task<std::expected<bool, std::string>> is_downloaded(std::string version) override;
  async::Task<std::expected<void, std::string>> download(std::string version) override;
  async::Task<std::expected<void, std::string>> install(std::string version) override;

 private:
  std::optional<host::AppHandle> app() const;
  mutable std::mutex mutex_;
  std::weak_ptr<host::AppCore> app_;  // the application holds this updater: no strong handle here
};

}  // namespace updater2_plugin
