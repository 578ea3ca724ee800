#include "tessarin-client/preview_outgoing.hpp"

#include <gtest/gtest.h>

#include "async/testing.hpp"

namespace {

namespace tc = tessarin_client;

TEST(PreviewOutgoing, EncodesInOrderThenNotifiesOnceWhenTheDrainedQueueIsClosed) {
  auto seen = async::testing::run_paused([]() -> async::Task<std::vector<std::string>> {
    auto [tx, rx] = async::mpsc_bounded<tc::SingleItem>(tc::kOutgoingQueueCapacity);
    auto [consumed_tx, consumed_rx] = async::oneshot<std::monostate>();
    auto outgoing = tc::preview_outgoing(std::move(rx), tc::binary_audio_message, std::move(consumed_tx));
    (void)tx.try_send(std::make_shared<const std::string>("ab"));
    (void)tx.try_send(tc::ControlMessage::Finalize);
    { auto closed = std::move(tx); }
    std::vector<std::string> out;
    while (auto message = co_await outgoing->next()) out.push_back(message->payload);
    auto notice = co_await consumed_rx.recv();
    out.push_back(notice ? "consumed" : "no notice");
    auto again = co_await outgoing->next();  // the end again, without a second notice
    out.push_back(again ? "more" : "end");
    co_return out;
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"ab", R"({"type":"Finalize"})", "consumed", "end"}));
}

}  // namespace
