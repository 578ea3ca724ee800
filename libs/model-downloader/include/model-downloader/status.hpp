#pragma once
// What the downloader and the plugins exchange: a download's status, the downloader's error, the
// plugin's runtime (where models live, where statuses go) and the operations a model type offers.
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <file/download.hpp>
#include <json/schema.hpp>

namespace model_downloader {

// {"downloading": p} (0 to 99), "completed", {"failed": "<text for the user>"}: the alternatives
// in that order are the percentage, `Completed` and the failure text.
struct Completed {
  bool operator==(const Completed&) const = default;
};
struct DownloadStatus : std::variant<std::uint8_t, Completed, std::string> {
  using variant::variant;
  static DownloadStatus downloading(std::uint8_t percent) { return DownloadStatus(std::in_place_index<0>, percent); }
  static DownloadStatus completed() { return DownloadStatus(std::in_place_index<1>); }
  static DownloadStatus failed(std::string text) { return DownloadStatus(std::in_place_index<2>, std::move(text)); }
  bool is_downloading() const { return index() == 0; }
  std::uint8_t percent() const { return std::get<0>(*this); }
  bool is_failed() const { return index() == 2; }
  const std::string& failure() const { return std::get<2>(*this); }
};
constexpr auto json_schema(json::tag<DownloadStatus>) {
  return json::externally_tagged<DownloadStatus>(json::alternative<std::uint8_t>("downloading"),
                                                 json::unit<Completed>("completed"),
                                                 json::alternative<std::string>("failed"));
}

struct ModelDownloaderError {
  enum class Kind { ModelNotDownloaded, DownloadFailed, Io, Zip, OperationFailed, FinalizeFailed, NoDownloadUrl, DeleteFailed };
  Kind kind = Kind::OperationFailed;
  std::string text;                             // every kind but DownloadFailed and Io
  std::optional<file::FileDownloadError> download;  // DownloadFailed
  std::error_code io;                           // Io

  static ModelDownloaderError of(Kind kind, std::string text) { return {kind, std::move(text), {}, {}}; }
  static ModelDownloaderError from_io(std::error_code error) { return {Kind::Io, {}, {}, error}; }
  static ModelDownloaderError from_download(file::FileDownloadError error) {
    return {Kind::DownloadFailed, {}, std::move(error), {}};
  }

  // "model not downloaded: <key>", "download failed: ...", "io error: ...", "zip error: ...",
  // "operation failed: ...", "finalize failed: ...", "no download URL available for model: <key>",
  // "delete failed: ...".
  std::string to_string() const;
};

// The plugin's side of one downloader: shared between threads, never failing to take a status.
template <class Model>
class ModelDownloaderRuntime {
 public:
  virtual ~ModelDownloaderRuntime() = default;
  virtual std::expected<std::filesystem::path, ModelDownloaderError> models_dir() = 0;
  virtual void emit_progress(const Model& model, DownloadStatus status) = 0;
};

// The ten operations the downloader needs of a model type, found next to the type. The three
// that touch the disk block; the downloader runs them on the blocking pool. `download_size` is the
// most bytes the downloaded file may hold (the transfer stops past it), `download_sha256` its digest
// as lower-case hexadecimal; either is none where the catalogue has none.
template <class M>
concept DownloadableModel = std::copyable<M> && requires(const M& m, const std::filesystem::path& p) {
  { download_key(m) } -> std::convertible_to<std::string>;
  { download_url(m) } -> std::same_as<std::optional<std::string>>;
  { download_checksum(m) } -> std::same_as<std::optional<std::uint32_t>>;
  { download_size(m) } -> std::same_as<std::optional<std::uint64_t>>;
  { download_sha256(m) } -> std::same_as<std::optional<std::string>>;
  { download_destination(m, p) } -> std::same_as<std::filesystem::path>;
  { is_downloaded(m, p) } -> std::same_as<std::expected<bool, ModelDownloaderError>>;
  { finalize_download(m, p, p) } -> std::same_as<std::expected<void, ModelDownloaderError>>;
  { delete_downloaded(m, p) } -> std::same_as<std::expected<void, ModelDownloaderError>>;
  { download_is_archive(m) } -> std::same_as<bool>;
};

}  // namespace model_downloader
