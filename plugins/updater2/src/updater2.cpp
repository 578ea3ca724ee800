// The updater's operations: the check and its announcement, the cache, download, install, the
// last-seen version and the automatic update policy.
#include "state.hpp"

#include <async/clock.hpp>
#include <async/mutex.hpp>
#include <base/log.hpp>
#include <platform/dirs.hpp>
#include <store2-plugin/store.hpp>
#include <updater/install.hpp>
#include <updater/minisign.hpp>
#include <updater/semver.hpp>

#include <atomic>
#include <fstream>
#include <mutex>

namespace updater2_plugin {

namespace {

constexpr std::string_view kTarget = "updater2";

std::atomic<bool> meeting_flag{false};

// Serialises every download of the process, whoever starts it.
const async::Mutex& download_lock() {
  static const async::Mutex lock;
  return lock;
}

std::mutex relaunch_mutex;
std::optional<std::filesystem::path> pending_relaunch;

updater::BuildTarget build_target(const host::AppHandle& app) {
  return updater::BuildTarget{.current_version = app.config().version};
}

const Updater2State& state_of(const host::AppHandle& app) { return app.state<Updater2State>(); }

std::expected<store2_plugin::ScopedStore, UpdaterError> scope(const host::AppHandle& app) {
  auto scoped = store2_plugin::scoped_store(app, "updater2");
  if (!scoped) return std::unexpected(UpdaterError::store(scoped.error().to_string()));
  return std::move(*scoped);
}

async::Task<std::expected<updater::AvailableUpdate, UpdaterError>> fresh_update(const host::AppHandle& app) {
  auto checked = co_await updater::updater_check(state_of(app).options.config, build_target(app));
  if (!checked) co_return std::unexpected(UpdaterError::updater(std::move(checked).error()));
  if (!*checked) co_return std::unexpected(UpdaterError::of(UpdaterError::Kind::UpdateNotAvailable));
  co_return std::move(**checked);
}

// Written through a temporary sibling and a rename: a reader never sees a partial file.
std::expected<void, UpdaterError> write_cached_update(const host::AppHandle& app, const std::string& version,
                                                      std::string_view bytes) {
  auto path = cached_update_path(app, version);
  if (!path) return std::unexpected(UpdaterError::of(UpdaterError::Kind::CachePathUnavailable));
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return std::unexpected(UpdaterError::io(error.message()));
  const auto temporary = path->parent_path() / ("." + path->filename().string() + ".partial");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return std::unexpected(UpdaterError::io("could not write " + temporary.string()));
    }
  }
  std::filesystem::rename(temporary, *path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return std::unexpected(UpdaterError::io(error.message()));
  }
  base::log::debug(kTarget, "cached_update_bytes", {{"path", path->string()}});
  return {};
}

std::expected<std::string, UpdaterError> read_cached_update(const host::AppHandle& app, const std::string& version) {
  auto path = cached_update_path(app, version);
  if (!path) return std::unexpected(UpdaterError::of(UpdaterError::Kind::CachePathUnavailable));
  std::error_code error;
  if (!std::filesystem::exists(*path, error) || error)
    return std::unexpected(UpdaterError::of(UpdaterError::Kind::CachedUpdateNotFound));
  std::ifstream in(*path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(UpdaterError::io("could not read " + path->string()));
  return bytes;
}

}  // namespace

std::string UpdaterError::to_string() const {
  switch (kind_) {
    case Kind::CachePathUnavailable: return "cache path unavailable";
    case Kind::CachedUpdateNotFound: return "cached update not found";
    case Kind::UpdateNotAvailable: return "update not available";
    case Kind::InvalidVersion: return "invalid version";
    default: return text_;
  }
}

void set_meeting_active(bool active) { meeting_flag.store(active, std::memory_order_relaxed); }
bool meeting_active() { return meeting_flag.load(std::memory_order_relaxed); }

void request_relaunch(const host::AppHandle& app, const std::filesystem::path& executable) {
  {
    std::lock_guard lock(relaunch_mutex);
    pending_relaunch = executable;
  }
  app.exit(0);
}

std::optional<std::filesystem::path> take_pending_relaunch() {
  std::lock_guard lock(relaunch_mutex);
  return std::exchange(pending_relaunch, std::nullopt);
}

std::optional<std::filesystem::path> updates_dir(const host::AppHandle& app) {
  auto cache = platform::cache_dir();
  if (!cache || app.config().identifier.empty()) return std::nullopt;
  return *cache / app.config().identifier / "updates";
}

std::optional<std::filesystem::path> cached_update_path(const host::AppHandle& app, const std::string& version) {
  if (!updater::is_version_text(version)) return std::nullopt;  // never a path from any other text
  auto dir = updates_dir(app);
  if (!dir) return std::nullopt;
  return *dir / (version + ".bin");
}

bool is_update_cached(const host::AppHandle& app, const std::string& version) {
  auto path = cached_update_path(app, version);
  std::error_code error;
  return path && std::filesystem::exists(*path, error);
}

void prune_cached_updates(const std::filesystem::path& dir, const std::optional<std::string>& keep) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return;
  for (const auto& entry : entries) {
    const auto& path = entry.path();
    if (path.extension() != ".bin") continue;
    if (keep && path.stem() == *keep) continue;
    if (std::filesystem::remove(path, error); error)
      base::log::warn(kTarget, "failed_to_prune_cached_update", {{"path", path.string()}, {"error", error.message()}});
    else
      base::log::info(kTarget, "pruned_cached_update", {{"path", path.string()}});
  }
}

async::Task<std::expected<std::optional<std::string>, UpdaterError>> check_for_update(host::AppHandle app) {
  auto checked = co_await updater::updater_check(state_of(app).options.config, build_target(app));
  if (!checked) co_return std::unexpected(UpdaterError::updater(std::move(checked).error()));
  std::optional<std::string> version;
  if (*checked) version = (*checked)->version;
  if (auto dir = updates_dir(app)) prune_cached_updates(*dir, version);
  if (version) {
    if (is_update_cached(app, *version)) app.emit(kUpdateReadyEvent, UpdateReadyEvent{*version});
    else app.emit(kUpdateAvailableEvent, UpdateAvailableEvent{*version});
  }
  co_return version;
}

async::Task<std::expected<void, UpdaterError>> download_update(host::AppHandle app, std::string version) {
  if (!updater::is_version_text(version)) co_return std::unexpected(UpdaterError::of(UpdaterError::Kind::InvalidVersion));
  auto guard = co_await download_lock().lock();
  if (is_update_cached(app, version)) {
    app.emit(kUpdateReadyEvent, UpdateReadyEvent{version});
    co_return std::expected<void, UpdaterError>{};
  }
  auto update = co_await fresh_update(app);
  if (!update) co_return std::unexpected(update.error());
  if (update->version != version) co_return std::unexpected(UpdaterError::version_mismatch(version, update->version));

  app.emit(kUpdateDownloadingEvent, UpdateDownloadingEvent{version});
  auto bytes = co_await updater::download_update_file(
      *update, state_of(app).options.config, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        app.emit(kUpdateDownloadProgressEvent, UpdateDownloadProgressEvent{version, chunk, total});
      });
  std::expected<void, UpdaterError> written =
      bytes ? write_cached_update(app, version, *bytes) : std::unexpected(UpdaterError::updater(bytes.error()));
  if (!written) {
    base::log::error(kTarget, "download_failed", {{"error", written.error().to_string()}});
    app.emit(kUpdateDownloadFailedEvent, UpdateDownloadFailedEvent{version});
    co_return written;
  }
  app.emit(kUpdateReadyEvent, UpdateReadyEvent{version});
  co_return std::expected<void, UpdaterError>{};
}

async::Task<std::expected<void, UpdaterError>> install_downloaded_update(host::AppHandle app, std::string version) {
  if (!updater::is_version_text(version)) co_return std::unexpected(UpdaterError::of(UpdaterError::Kind::InvalidVersion));
  const auto running = app.config().version;
  auto requested = updater::parse_version(version);
  auto current = updater::parse_version(running);
  if (!requested || !current || !(*requested > *current))
    co_return std::unexpected(UpdaterError::not_newer(version, running));
  auto bytes = read_cached_update(app, version);
  if (!bytes) co_return std::unexpected(bytes.error());
  auto update = co_await fresh_update(app);
  if (!update) co_return std::unexpected(update.error());
  // The cached file is checked again against what is offered now: a truncated or swapped file, or
  // one of a withdrawn release, is not installed.
  const auto& options = state_of(app).options;
  if (auto verified = updater::verify_minisign(*bytes, update->signature, options.config.pubkey); !verified)
    co_return std::unexpected(UpdaterError::updater(verified.error()));
  (void)store2_plugin::store2_save(app);
  const auto executable = options.executable.empty() ? updater::running_executable() : options.executable;
  if (auto installed = updater::install_executable(*bytes, executable); !installed)
    co_return std::unexpected(UpdaterError::updater(installed.error()));
  base::log::info(kTarget, "update_installed", {{"version", version}});
  if (options.relaunch) options.relaunch(app, executable);
  else request_relaunch(app, executable);
  co_return std::expected<void, UpdaterError>{};
}

std::expected<bool, UpdaterError> automatic_updates_enabled(const host::AppHandle& app) {
  auto scoped = scope(app);
  if (!scoped) return std::unexpected(scoped.error());
  auto enabled = scoped->get<bool>("AutomaticUpdatesEnabled");
  if (!enabled) return std::unexpected(UpdaterError::store(enabled.error().to_string()));
  return enabled->value_or(true);
}

std::expected<void, UpdaterError> set_automatic_updates_enabled(const host::AppHandle& app, bool enabled) {
  auto scoped = scope(app);
  if (!scoped) return std::unexpected(scoped.error());
  if (auto set = scoped->set("AutomaticUpdatesEnabled", enabled); !set)
    return std::unexpected(UpdaterError::store(set.error().to_string()));
  return {};
}

void maybe_emit_updated(const host::AppHandle& app) {
  const auto& current = app.config().version;
  if (current.empty()) {
    base::log::warn(kTarget, "no_version_in_config");
    return;
  }
  std::optional<std::string> previous;
  if (auto scoped = scope(app); !scoped) {
    base::log::error(kTarget, "failed_to_get_last_seen_version", {{"error", scoped.error().to_string()}});
  } else if (auto stored = scoped->get<std::string>("LastSeenVersion"); !stored) {
    base::log::error(kTarget, "failed_to_get_last_seen_version", {{"error", stored.error().to_string()}});
  } else {
    previous = *stored;
  }
  if (previous && !previous->empty() && *previous != current) app.emit(kUpdatedEvent, UpdatedEvent{previous, current});
  auto scoped = scope(app);
  std::expected<void, UpdaterError> written = scoped ? std::expected<void, UpdaterError>{} : std::unexpected(scoped.error());
  if (scoped)
    if (auto set = scoped->set("LastSeenVersion", current); !set) written = std::unexpected(UpdaterError::store(set.error().to_string()));
  if (!written) base::log::error(kTarget, "failed_to_update_version", {{"error", written.error().to_string()}});
}

async::Task<bool> run_automatic_update_cycle(host::AppHandle app, bool install_pending) {
  auto enabled = automatic_updates_enabled(app);
  if (!enabled) {
    base::log::error(kTarget, "automatic_update_policy_read_failed", {{"error", enabled.error().to_string()}});
    co_return false;
  }
  if (!*enabled) co_return false;
  const auto deferred = [] { base::log::info(kTarget, "automatic_update_deferred_meeting_active"); };
  if (meeting_active()) {
    deferred();
    co_return install_pending;
  }
  auto checked = co_await check_for_update(app);
  if (!checked) {
    base::log::error(kTarget, "update_check_failed", {{"error", checked.error().to_string()}});
    co_return install_pending;
  }
  if (!*checked) co_return false;
  const auto version = **checked;
  if (meeting_active()) {
    deferred();
    co_return install_pending;
  }
  if (install_pending && is_update_cached(app, version)) {
    if (auto installed = co_await install_downloaded_update(app, version); !installed)
      base::log::error(kTarget, "cached_update_install_failed", {{"error", installed.error().to_string()}});
    co_return true;
  }
  if (auto downloaded = co_await download_update(app, version); !downloaded) {
    base::log::error(kTarget, "update_download_failed", {{"error", downloaded.error().to_string()}});
    co_return install_pending;
  }
  if (!install_pending) co_return false;
  if (meeting_active()) {
    deferred();
    co_return true;
  }
  if (auto installed = co_await install_downloaded_update(app, version); !installed)
    base::log::error(kTarget, "downloaded_update_install_failed", {{"error", installed.error().to_string()}});
  co_return true;
}

async::Task<void> automatic_update_loop(host::AppHandle app) {
  bool install_pending = true;
  while (true) {
    install_pending = co_await run_automatic_update_cycle(app, install_pending);
    co_await async::sleep(std::chrono::seconds(1800));
  }
}

}  // namespace updater2_plugin
