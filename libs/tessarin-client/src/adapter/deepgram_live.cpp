#include "tessarin-client/adapter/deepgram_live.hpp"

#include "base/log.hpp"
#include "json/json.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/adapter/single_response.hpp"

namespace tessarin_client::deepgram_live {

std::vector<tessarin_interface::StreamResponse> deepgram_parse_response(std::string_view text) {
  auto response = json::from_text<tessarin_interface::StreamResponse>(text);
  if (!response) {
    log_unreadable_frame("tessarin_client::adapter::deepgram::live", "deepgram_json_parse_failed", text.size());
    return {};
  }
  return single_response(std::move(*response));
}

}  // namespace tessarin_client::deepgram_live
