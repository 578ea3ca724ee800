#pragma once
// The model download host: its base URL is libs/remote-hosts' `model_download_base` (the one table of
// the hosts the app talks to); here are the repository owner segments its paths carry.
#include <memory>
#include <string>
#include <string_view>

namespace local_model {

struct ModelHost {
  std::string house_owner = "corvane";    // owner segment of the house model's path
  std::string whisper_owner = "corvane";  // owner segment of the whisper.cpp models' paths
};

std::shared_ptr<const ModelHost> model_host();

// The table's model download base (trailing slashes dropped) followed by `path`.
std::string model_download_url(std::string_view path);

}  // namespace local_model
