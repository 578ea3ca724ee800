#pragma once
// What the adapter tests share: listen parameters (a model, language tags and keywords at 16 kHz)
// the fields of a recorded multipart form, and a fixture capturing the log events of each test.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "log_capture.hpp"
#include "tessarin-interface/listen_params.hpp"
#include "test-support/loopback_http.hpp"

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

// The names of the form's parts in order, each with its value for text parts.
inline std::vector<std::string> form_fields(const test_support::RecordedRequest& request) {
  std::vector<std::string> fields;
  const std::string& body = request.body;
  constexpr std::string_view kName = "form-data; name=\"";
  for (auto at = body.find(kName); at != std::string::npos; at = body.find(kName, at + 1)) {
    const auto start = at + kName.size();
    const auto end = body.find('"', start);
    std::string name = body.substr(start, end - start);
    if (name == "file") {
      fields.push_back("file");
      continue;
    }
    const auto value_at = body.find("\r\n\r\n", end) + 4;
    fields.push_back(name + "=" + body.substr(value_at, body.find("\r\n", value_at) - value_at));
  }
  return fields;
}

using LogCaptureTest = ::CaptureLog;

}  // namespace tessarin_client::testing
