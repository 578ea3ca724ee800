#pragma once
// The records the plugin exchanges with the front end besides the model descriptors and the server
// records: a model file the user picked and the payload of the download progress event.
#include <host/event.hpp>
#include <json/schema.hpp>
#include <local-model/local_model.hpp>
#include <model-downloader/status.hpp>

#include <cstdint>
#include <string>

namespace local_stt_plugin {

enum class CustomSttModelFormat { Ggml };
constexpr auto json_schema(json::tag<CustomSttModelFormat>) {
  return json::string_enum<CustomSttModelFormat>({{"ggml", CustomSttModelFormat::Ggml}});
}

struct CustomSttModelInfo {
  std::string path;
  std::string name;
  std::uint64_t size_bytes = 0;
  CustomSttModelFormat format = CustomSttModelFormat::Ggml;
};
constexpr auto json_schema(json::tag<CustomSttModelInfo>) {
  using I = CustomSttModelInfo;
  return json::record<I>("CustomSttModelInfo", json::field("path", &I::path), json::field("name", &I::name),
                         json::field("sizeBytes", &I::size_bytes), json::field("format", &I::format));
}

struct DownloadProgressPayload {
  local_model::LocalModel model;
  model_downloader::DownloadStatus status;
};
constexpr auto json_schema(json::tag<DownloadProgressPayload>) {
  using P = DownloadProgressPayload;
  return json::record<P>("DownloadProgressPayload", json::field("model", &P::model), json::field("status", &P::status));
}

// Heard by the front end as "plugin:local-stt:download-progress-payload".
inline const host::Event<DownloadProgressPayload> download_progress_event{
    "plugin:local-stt:download-progress-payload", "Where a local model's download stands."};

}  // namespace local_stt_plugin
