#pragma once
// The model download host: a whole base URL (https; http only to a loopback host, for tests) and the
// repository owner segments its paths carry. One process-wide value, the default until replaced.
#include <expected>
#include <memory>
#include <string>

namespace local_model {

struct ModelHost {
  std::string base_url = "https://models.corvane.ai";  // no trailing slash
  std::string house_owner = "corvane";                 // owner segment of the house model's path
  std::string whisper_owner = "corvane";               // owner segment of the whisper.cpp models' paths
};

// The environment variable that replaces the base URL at start-up (the end-to-end tests' fake host).
inline constexpr const char* kModelHostEnvironment = "BREVANTO_MODEL_HOST";

std::shared_ptr<const ModelHost> model_host();
// Replaces the host after checking the base URL: "https://<host>..." or "http://" on a loopback host;
// trailing slashes are dropped. Refused: the reason.
std::expected<void, std::string> set_model_host(ModelHost host);
// Applies kModelHostEnvironment when it is set; its refusal when it is not a valid base URL.
std::expected<void, std::string> apply_model_host_environment();

// The base URL followed by `path`.
std::string model_download_url(std::string_view path);

}  // namespace local_model
