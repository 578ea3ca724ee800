#pragma once
// For tests that drive the bridge without a browser: a page that records every message the back end
// sends it and waits for answers with a generous bound, so that a missing answer fails the test
// instead of hanging it. Header-only; include it from GoogleTest tests only.
#include "host/page.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace host::testing {

// Generous bound on waits for messages that must arrive; a hang fails instead of blocking the run.
inline constexpr auto kPatience = std::chrono::seconds(10);

class RecordingPage : public Page {
 public:
  using Page::Page;

  void send(std::string text) override {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    messages_.push_back(nlohmann::json::parse(text));
    arrived_.notify_all();
  }
  bool is_open() const override { return open_; }
  void close() { open_ = false; }

  // Waits until `count` messages have arrived and returns them all.
  std::vector<nlohmann::json> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kPatience, [&] { return messages_.size() >= count; }))
      ADD_FAILURE() << "only " << messages_.size() << " of " << count << " messages arrived";
    return messages_;
  }

  // The one answer to call `id`, once it has arrived.
  nlohmann::json answer(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    auto find = [&]() -> const nlohmann::json* {
      for (const auto& m : messages_)
        if ((m["type"] == "resolve" || m["type"] == "reject") && m["id"] == id) return &m;
      return nullptr;
    };
    if (!arrived_.wait_for(lock, kPatience, [&] { return find() != nullptr; })) {
      ADD_FAILURE() << "no answer to call " << id;
      return nullptr;
    }
    return *find();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<nlohmann::json> messages_;
  std::atomic<bool> open_{true};
};

}  // namespace host::testing
