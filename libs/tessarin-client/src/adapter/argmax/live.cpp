#include "tessarin-client/adapter/argmax/live.hpp"

#include "base/log.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/adapter/single_response.hpp"

namespace tessarin_client::argmax {

using tessarin_interface::ErrorResponse;
using tessarin_interface::StreamResponse;

std::vector<StreamResponse> argmax_parse_response(std::string_view text) {
  if (auto response = json::from_text<StreamResponse>(text)) return single_response(std::move(*response));
  if (auto error = json::from_text<ArgmaxError>(text)) {
    report_provider_error("argmax", error->type, std::nullopt, error->message);
    return {StreamResponse{ErrorResponse{std::nullopt, error->type + ": " + error->message, "argmax"}}};
  }
  base::log::warn("tessarin_client::adapter::argmax::live", "argmax_unknown_message",
                  {{"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", text.size()}});
  return {};
}

}  // namespace tessarin_client::argmax
