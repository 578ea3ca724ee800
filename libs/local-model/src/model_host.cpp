#include "local-model/model_host.hpp"

#include <remote-hosts/remote_hosts.hpp>
#include <transcribe-speechanalyzer/response.hpp>

namespace local_model {

std::shared_ptr<const ModelHost> model_host() {
  static const auto host = std::make_shared<const ModelHost>();
  return host;
}

std::string model_download_url(std::string_view path) {
  const auto hosts = remote_hosts::remote_hosts();
  return std::string(transcribe_speechanalyzer::without_trailing_slashes(hosts->model_download_base)) +
         std::string(path);
}

}  // namespace local_model
