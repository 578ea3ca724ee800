#include "tessarin-client/on_device.hpp"

#include <transcribe-sorvel/response.hpp>
#include <transcribe-speechanalyzer/response.hpp>

namespace tessarin_client {

namespace tsv = transcribe_sorvel;
namespace tsa = transcribe_speechanalyzer;

std::expected<std::optional<SorvelModel>, std::string> sorvel_target_check(std::string_view base_url,
                                                                           std::string_view model) {
  if (auto target = tsv::sorvel_model_for_base_url(base_url, model)) return target;
  if (tsv::is_sorvel_base_url(base_url)) {
    return std::unexpected("sorvel_model_invalid: " + tsv::sorvel_model_from_id(model).error().to_string());
  }
  return std::nullopt;
}

std::expected<bool, std::string> apple_speech_target_check(std::string_view base_url, std::string_view model) {
  if (!tsa::is_apple_speech_base_url(base_url)) return false;
  if (auto parsed = tsa::apple_speech_model_from_id(model); !parsed) {
    return std::unexpected("apple_speech_model_invalid: " + parsed.error().to_string());
  }
  return true;
}

}  // namespace tessarin_client
