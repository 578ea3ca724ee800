#include "brevanto-upload/team_request.hpp"

namespace brevanto_upload {

std::expected<Config, ApiError> load_team_config(const UploadWorker& worker) {
  auto config = uploader_config_load(worker.config_file());
  if (!config) return std::unexpected(ApiError::other("not enrolled"));
  if (config->blocked) return std::unexpected(ApiError::unauthorized());
  return std::move(*config);
}

}  // namespace brevanto_upload
