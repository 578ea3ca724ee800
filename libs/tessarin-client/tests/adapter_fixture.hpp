#pragma once
// What the adapter tests share: listen parameters (a model, language tags and keywords at 16 kHz)
// and a fixture capturing the log events of each test.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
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

class LogCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = base::log::set_subscriber(capture_); }
  void TearDown() override { base::log::set_subscriber(previous_); }
  // The name of the last event logged since `before` events, if exactly one was.
  std::optional<std::string> one_event_since(std::size_t before) const {
    const auto events = capture_->events();
    if (events.size() != before + 1) return std::nullopt;
    return events.back().name;
  }
  std::shared_ptr<base::log::CapturingSubscriber> capture_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
};

}  // namespace tessarin_client::testing
