#include "local-llm-core/errors.hpp"

namespace local_llm_core {

namespace fs = std::filesystem;

std::string LocalLlmCoreError::to_string() const {
  switch (kind) {
    case Kind::Download: return download ? download->to_string() : std::string();
    case Kind::Io:
    case Kind::OtherIo: return io.message();
    case Kind::ModelNotDownloaded: return "Model not downloaded";
    case Kind::Other: return "Other error: " + text;
  }
  return text;
}

std::string LocalLlmError::to_string() const {
  switch (kind) {
    case Kind::Core: return core ? core->to_string() : std::string();
    case Kind::ModelDownloader: return downloader ? downloader->to_string() : std::string();
    case Kind::Io: return io.message();
    case Kind::Other: return "Other error: " + text;
  }
  return text;
}

std::expected<std::vector<local_model::CustomModelInfo>, LocalLlmCoreError> scan_custom_models(const fs::path& folder) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec || !fs::exists(folder, ec)) return std::vector<local_model::CustomModelInfo>{};
  fs::directory_iterator entries(folder, ec);
  if (ec) return std::unexpected(LocalLlmCoreError{LocalLlmCoreError::Kind::Io, {}, ec, {}});
  // Entries are walked and dropped: no file format is accepted as a custom model on this platform.
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
  }
  return std::vector<local_model::CustomModelInfo>{};
}

}  // namespace local_llm_core
