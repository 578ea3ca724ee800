#include "model-downloader/status.hpp"

namespace model_downloader {

std::string ModelDownloaderError::to_string() const {
  switch (kind) {
    case Kind::ModelNotDownloaded: return "model not downloaded: " + text;
    case Kind::DownloadFailed: return "download failed: " + (download ? download->to_string() : std::string());
    case Kind::Io: return "io error: " + io.message();
    case Kind::Zip: return "zip error: " + text;
    case Kind::OperationFailed: return "operation failed: " + text;
    case Kind::FinalizeFailed: return "finalize failed: " + text;
    case Kind::NoDownloadUrl: return "no download URL available for model: " + text;
    case Kind::DeleteFailed: return "delete failed: " + text;
  }
  return text;
}

}  // namespace model_downloader
