#pragma once
// A fixture that records every log event of its test.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"

class CaptureLog : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = base::log::set_subscriber(capture_); }
  void TearDown() override { base::log::set_subscriber(previous_); }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& e : capture_->events()) n += e.name == name;
    return n;
  }
  // The name of the last event logged since `before` events, if exactly one was.
  std::optional<std::string> one_event_since(std::size_t before) const {
    const auto events = capture_->events();
    if (events.size() != before + 1) return std::nullopt;
    return events.back().name;
  }
  std::shared_ptr<base::log::CapturingSubscriber> capture_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
};
