#include "local-model/model_host.hpp"

#include <cstdlib>
#include <mutex>

#include <transcribe-sorvel/response.hpp>
#include <transcribe-speechanalyzer/response.hpp>

namespace local_model {

namespace {

std::mutex g_mutex;
std::shared_ptr<const ModelHost> g_host = std::make_shared<const ModelHost>();

}  // namespace

std::shared_ptr<const ModelHost> model_host() {
  std::lock_guard lock(g_mutex);
  return g_host;
}

std::expected<void, std::string> set_model_host(ModelHost host) {
  host.base_url = std::string(transcribe_speechanalyzer::without_trailing_slashes(host.base_url));
  const bool https = host.base_url.starts_with("https://") && host.base_url.size() > 8;
  if (!https && !(host.base_url.starts_with("http://") && transcribe_sorvel::is_loopback_http_url(host.base_url))) {
    return std::unexpected("the model download host must be an https URL (http only on a loopback host): " +
                           host.base_url);
  }
  auto next = std::make_shared<const ModelHost>(std::move(host));
  std::lock_guard lock(g_mutex);
  g_host = std::move(next);
  return {};
}

std::expected<void, std::string> apply_model_host_environment() {
  const char* value = std::getenv(kModelHostEnvironment);
  if (!value || !*value) return {};
  ModelHost host = *model_host();
  host.base_url = value;
  return set_model_host(std::move(host));
}

std::string model_download_url(std::string_view path) { return model_host()->base_url + std::string(path); }

}  // namespace local_model
