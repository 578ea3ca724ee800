#pragma once
// The "updater2" plugin: commands check, download, install_and_relaunch, is_downloaded,
// set_automatic_updates_enabled, set_meeting_active, maybe_emit_updated; its six events
// (events.hpp); the automatic update loop (a cycle at launch, then 1800 s after each cycle ends,
// never while a meeting is flagged); and the operations for the back end (the tray among them).
//
// Updates come from the configured endpoints (https only), are cached per version in
// $XDG_CACHE_HOME/<identifier>/updates/<version>.bin (only SemVer texts name files), verified with
// minisign before caching and again, against a fresh check, before installing. Installing replaces
// the running executable; the application then exits through its exit handshake and starts again
// from the new file.
#include "updater2-plugin/events.hpp"

#include <async/core.hpp>
#include <host/app_handle.hpp>
#include <host/plugin.hpp>
#include <updater/check.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace updater2_plugin {

class UpdaterError {
 public:
  enum class Kind {
    Store, Updater, Io, CachePathUnavailable, CachedUpdateNotFound, UpdateNotAvailable, VersionMismatch,
    CachedUpdateNotNewer, InvalidVersion
  };
  static UpdaterError store(std::string text) { return {Kind::Store, std::move(text)}; }
  static UpdaterError updater(std::string text) { return {Kind::Updater, std::move(text)}; }
  static UpdaterError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static UpdaterError of(Kind kind) { return {kind, {}}; }
  static UpdaterError version_mismatch(const std::string& expected, const std::string& got) {
    return {Kind::VersionMismatch, "version mismatch: expected " + expected + ", got " + got};
  }
  static UpdaterError not_newer(const std::string& requested, const std::string& running) {
    return {Kind::CachedUpdateNotNewer, "cached update " + requested + " is not newer than current " + running};
  }
  Kind kind() const { return kind_; }
  std::string to_string() const;

 private:
  UpdaterError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

class Updater2TrayUpdater;

struct Updater2Options {
  updater::UpdaterConfig config;
  std::filesystem::path executable;  // what an install replaces; empty: the running executable
  // After an install: ends the application and starts `executable`; none: request_relaunch.
  std::function<void(const host::AppHandle&, const std::filesystem::path& executable)> relaunch;
  bool automatic_updates = true;  // run the automatic update loop (tests drive cycles themselves)
  std::shared_ptr<Updater2TrayUpdater> tray;  // attached to the application at set-up
};

host::Plugin updater2_plugin_init(Updater2Options options);

// Remembers `executable` for take_pending_relaunch and asks the application to exit (the exit
// handshake lets the front end flush first).
void request_relaunch(const host::AppHandle& app, const std::filesystem::path& executable);
// The executable to start once the event loop has ended, when an install asked for one.
std::optional<std::filesystem::path> take_pending_relaunch();

// --- operations for the back end ---
async::Task<std::expected<std::optional<std::string>, UpdaterError>> check_for_update(host::AppHandle app);
async::Task<std::expected<void, UpdaterError>> download_update(host::AppHandle app, std::string version);
// Installs and relaunches; on success the application is ending.
async::Task<std::expected<void, UpdaterError>> install_downloaded_update(host::AppHandle app, std::string version);
bool is_update_cached(const host::AppHandle& app, const std::string& version);
std::expected<bool, UpdaterError> automatic_updates_enabled(const host::AppHandle& app);
std::expected<void, UpdaterError> set_automatic_updates_enabled(const host::AppHandle& app, bool enabled);
void maybe_emit_updated(const host::AppHandle& app);
void set_meeting_active(bool active);
bool meeting_active();

// The cache: none without a cache folder (or, for a file, a version that is not SemVer text).
std::optional<std::filesystem::path> updates_dir(const host::AppHandle& app);
std::optional<std::filesystem::path> cached_update_path(const host::AppHandle& app, const std::string& version);
// Deletes every "<stem>.bin" in `dir` but `keep`'s; failures are logged.
void prune_cached_updates(const std::filesystem::path& dir, const std::optional<std::string>& keep);

// One cycle of the automatic update policy; returns the next install_pending.
async::Task<bool> run_automatic_update_cycle(host::AppHandle app, bool install_pending);

}  // namespace updater2_plugin
