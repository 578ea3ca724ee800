#pragma once
// The update check: the configured endpoints are asked one after the other for a manifest (https
// only, TLS verified, 10 s to connect, 60 s without a byte is a transport failure, manifests under
// 1 MiB); a release strictly newer than the running version is offered, with the download URL and
// signature of this platform ("linux-x86_64-<bundle>" when the bundle type is known, then
// "linux-x86_64"). Also the download of the offered file (under 512 MiB, verified with minisign).
#include "updater/semver.hpp"

#include <async/core.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // may hold {{current_version}}, {{target}}, {{arch}}, {{bundle_type}}
  std::string pubkey;                  // base64 of a minisign public-key file
  std::optional<std::string> ca_file;  // tests: the CA of their HTTPS fake
};

// What this build is: the placeholders' values and the platform keys.
struct BuildTarget {
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string bundle_type = "unknown";
};

std::vector<std::string> platform_keys(const BuildTarget& build);
// The endpoint with its placeholders filled (the version percent-encoded).
std::string render_endpoint(std::string_view endpoint, const BuildTarget& build);

struct ManifestEntry {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ManifestEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

std::expected<UpdateManifest, std::string> read_update_manifest(const nlohmann::json& value);

struct AvailableUpdate {
  std::string version;          // canonical SemVer text
  std::string current_version;  // canonical SemVer text
  std::optional<std::string> pub_date;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  nlohmann::json raw_json;
  std::string target;
};

// No update, the offered update, or the error's text ("Updater does not have any endpoints set.",
// "Could not fetch a valid release JSON from the remote", a transport error, a reader's message, ...).
async::Task<std::expected<std::optional<AvailableUpdate>, std::string>> updater_check(UpdaterConfig config, BuildTarget build);

// The Content-Length value as an unsigned 64-bit number (one leading "+" allowed); none otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Called for every piece of the body before it is appended: its length and the announced total.
using DownloadProgress = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;

// The offered file, verified against the update's signature; errors: "Download request failed with
// status: <code> <reason>", "update file too large: <n> bytes", a transport error, the signature's.
async::Task<std::expected<std::string, std::string>> download_update_file(AvailableUpdate update, UpdaterConfig config,
                                                                          DownloadProgress progress);

}  // namespace updater
