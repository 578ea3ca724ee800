#include "tessarin-client/adapter/aquavoice/batch.hpp"

#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/endpoints.hpp"

namespace tessarin_client::aquavoice {

using namespace tessarin_interface;

std::expected<std::string, SttClientError> aquavoice_batch_url(std::string_view api_base) {
  return provider_batch_url(api_base, CloudProvider::aquavoice, "/v1", "audio/transcriptions");
}

std::string aquavoice_model_or_default(const std::optional<std::string>& model) {
  if (is_default_model(model) || model->empty() || *model == "avalon-v1-en") return std::string(kDefaultModel);
  return *model;
}

BatchResponse aquavoice_to_batch_response(std::string text) {
  BatchResponse out;
  out.metadata = nlohmann::json::object();
  out.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(text), 1.0, {}}}});
  return out;
}

}  // namespace tessarin_client::aquavoice
