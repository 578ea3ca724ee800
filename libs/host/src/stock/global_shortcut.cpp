// The global-shortcut service: registrations with their handlers over a key grabber, and the plugin
// that places the service in managed state.
#include "host/global_shortcut.hpp"

#include "../app_core.hpp"
#include "stock/global_shortcut_x11.hpp"

#include <async/core.hpp>
#include <base/log.hpp>
#include <base/panic.hpp>

#include <boost/asio/post.hpp>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace host::stock {

namespace asio = boost::asio;

struct GlobalShortcuts::Impl {
  struct Registration {
    Shortcut shortcut;
    Handler handler;
    std::atomic<bool> active{true};
  };

  Impl(std::unique_ptr<detail::KeyGrabber> key_grabber, std::weak_ptr<AppCore> app_core,
       asio::any_io_executor executor)
      : app(std::move(app_core)), strand(async::make_strand(executor)), grabber(std::move(key_grabber)) {
    grabber->start([this](const Shortcut& shortcut, ShortcutState state) { deliver(shortcut, state); });
  }

  // On the grabber's thread: hands the event to the strand, so handlers run in event order.
  void deliver(const Shortcut& shortcut, ShortcutState state) {
    std::shared_ptr<Registration> registration;
    {
      std::lock_guard lock(mutex);
      auto found = registrations.find(shortcut.id());
      if (found == registrations.end()) return;
      registration = found->second;
    }
    asio::post(strand, [registration, app = app, state] {
      auto core = app.lock();
      if (!core || !registration->active) return;
      try {
        registration->handler(AppHandle(std::move(core)), registration->shortcut, state);
      } catch (...) {
        base::log::error("host", "global_shortcut_handler_failed",
                         {{"shortcut", to_string(registration->shortcut)},
                          {"error", base::describe_exception(std::current_exception())}});
      }
    });
  }

  // Holds `mutex`.
  void remove(std::unordered_map<std::uint32_t, std::shared_ptr<Registration>>::iterator found) {
    grabber->ungrab(found->second->shortcut);
    found->second->active = false;
    registrations.erase(found);
  }

  std::mutex mutex;  // registrations, and one grab or ungrab at a time
  std::unordered_map<std::uint32_t, std::shared_ptr<Registration>> registrations;  // by Shortcut::id()
  std::weak_ptr<AppCore> app;
  async::Executor strand;
  std::unique_ptr<detail::KeyGrabber> grabber;  // last: its thread stops before the rest goes
};

std::expected<void, Error> GlobalShortcuts::register_shortcut(const Shortcut& shortcut, Handler handler) const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->registrations.contains(shortcut.id()))
    return std::unexpected(Error(to_string(shortcut) + " is already registered"));
  if (auto grabbed = impl_->grabber->grab(shortcut); !grabbed) return std::unexpected(grabbed.error());
  auto registration = std::make_shared<Impl::Registration>();
  registration->shortcut = shortcut;
  registration->handler = std::move(handler);
  impl_->registrations.emplace(shortcut.id(), std::move(registration));
  return {};
}

std::expected<void, Error> GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->registrations.find(shortcut.id());
  if (found == impl_->registrations.end()) return std::unexpected(Error(to_string(shortcut) + " is not registered"));
  impl_->remove(found);
  return {};
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registrations.contains(shortcut.id());
}

void GlobalShortcuts::unregister_all() const {
  std::lock_guard lock(impl_->mutex);
  while (!impl_->registrations.empty()) impl_->remove(impl_->registrations.begin());
}

std::expected<Plugin, Error> global_shortcut_plugin() {
  auto grabber = detail::open_x11_key_grabber();
  if (!grabber) return std::unexpected(grabber.error());
  auto unused = std::make_shared<std::unique_ptr<detail::KeyGrabber>>(std::move(*grabber));

  Plugin plugin;
  plugin.name = "global-shortcut";
  plugin.setup = [unused](AppHandle app) -> std::expected<void, Error> {
    if (!*unused) return std::unexpected(Error("the global-shortcut plugin is already set up"));
    // The service holds the application weakly: it lives in the application's own state.
    auto impl = std::make_shared<GlobalShortcuts::Impl>(std::move(*unused), app.core().weak_from_this(), app.executor());
    app.manage(GlobalShortcuts(std::move(impl)));
    return {};
  };
  return plugin;
}

}  // namespace host::stock
