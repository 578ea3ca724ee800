#pragma once
// Listen parameters as the adapter tests write them: a model, language tags and keywords at 16 kHz.
#include <optional>
#include <string>
#include <vector>

#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client::testing {

inline tessarin_interface::ListenParams listen_params(std::optional<std::string> model,
                                                      std::vector<std::string> languages = {},
                                                      std::vector<std::string> keywords = {}) {
  tessarin_interface::ListenParams p;
  p.model = std::move(model);
  p.sample_rate = 16000;
  for (const auto& l : languages) p.languages.push_back(*tessarin_interface::parse_language(l));
  p.keywords = std::move(keywords);
  return p;
}

}  // namespace tessarin_client::testing
