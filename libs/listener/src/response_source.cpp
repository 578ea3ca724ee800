#include "listener/response_source.hpp"

#include <utility>

namespace listener {
namespace {

ResponseItem to_item(tessarin_client::LiveResult result) {
  if (result) return std::move(*result);
  return std::unexpected(result.error().debug_string());
}

class LiveSource final : public ResponseSource {
 public:
  explicit LiveSource(std::shared_ptr<tessarin_client::LiveSessionReader> reader) : reader_(std::move(reader)) {}

  async::Task<std::optional<ResponseItem>> next() override {
    auto result = co_await reader_->next();
    if (!result) co_return std::nullopt;
    co_return to_item(std::move(*result));
  }

  async::Task<bool> ready_within(async::TimePoint deadline) override { return reader_->ready_within(deadline); }

  std::optional<std::optional<ResponseItem>> take() override {
    auto ready = reader_->try_take();
    if (!ready) return std::nullopt;
    if (!*ready) return std::optional<ResponseItem>{};
    return std::optional<ResponseItem>(to_item(std::move(**ready)));
  }

 private:
  std::shared_ptr<tessarin_client::LiveSessionReader> reader_;
};

class LiveHandle final : public FinalizeHandle {
 public:
  explicit LiveHandle(std::shared_ptr<tessarin_client::LiveSessionReader> reader)
      : reader_(std::move(reader)), expected_(reader_->connections()) {}
  async::Task<void> request_finalize() override {
    reader_->finalize();
    co_return;
  }
  std::uint64_t expected_count() const override { return expected_; }

 private:
  std::shared_ptr<tessarin_client::LiveSessionReader> reader_;
  std::uint64_t expected_;
};

}  // namespace

async::Task<std::expected<std::optional<ResponseItem>, async::Elapsed>> ResponseSource::next_within(
    async::TimePoint deadline) {
  const bool ready = co_await ready_within(deadline);
  if (!ready) co_return std::unexpected(async::Elapsed{});
  co_return std::move(*take());
}

LiveStreamParts live_stream_parts(tessarin_client::LiveSession session) {
  auto reader = std::make_shared<tessarin_client::LiveSessionReader>(std::move(session));
  return {std::make_unique<LiveSource>(reader), std::make_unique<LiveHandle>(reader)};
}

}  // namespace listener
