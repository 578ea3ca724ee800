#include "dictation-plugin/preview.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <async/clock.hpp>
#include <async/testing.hpp>

#include "updates_probe.hpp"

namespace dictation {
namespace {

using namespace std::chrono_literals;

TEST(Preview, BlocksBecomePcm16RoundedHalfAwayFromZero) {
  const std::vector<float> block = {1.5f, -1.5f, 0.5f, -0.5f, 0.0f, 1.0f, -1.0f};
  const std::string bytes = preview_pcm16(block);
  ASSERT_EQ(bytes.size(), 14u);
  std::vector<std::int16_t> values;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    values.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                               (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  EXPECT_EQ(values, (std::vector<std::int16_t>{32767, -32767, 16384, -16384, 0, 32767, -32767}));
}

// A session that reads every block until the channel ends, then answers with `answer` after `delay`.
PreviewSession reading_session(std::optional<std::string> answer, async::Duration delay, std::shared_ptr<int> blocks) {
  return [=](PreviewConfig, PreviewAudioReceiver audio, UpdateSender) -> async::Task<std::optional<std::string>> {
    while (co_await audio.recv()) ++*blocks;
    co_await async::sleep(delay);
    co_return answer;
  };
}

TEST(Preview, FinishGivesTheSessionsTextOrNoneWithOneUnavailable) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    async::Duration delay;
    std::optional<std::string> result;
    std::vector<std::string> updates;
  };
  const Case cases[] = {
      {"text in time", "hello", 14s, "hello", {}},
      {"no text", std::nullopt, 1s, std::nullopt, {R"({"type":"previewUnavailable"})"}},
      {"text too late: cancelled, nothing sent", "late", 16s, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatesProbe probe;
    auto blocks = std::make_shared<int>(0);
    auto [result, took] = async::testing::run_paused([&]() -> async::Task<std::pair<std::optional<std::string>, async::Duration>> {
      auto handle = start_dictation_preview(PreviewConfig{}, probe.sender(), reading_session(c.answer, c.delay, blocks));
      const std::vector<float> block(1600, 0.1f);
      EXPECT_TRUE(send_preview_audio(handle, block));
      EXPECT_TRUE(send_preview_audio(handle, block));
      const auto began = async::Clock::global().now();
      auto text = co_await finish_dictation_preview(std::move(handle));
      const auto took = async::Clock::global().now() - began;
      co_await async::sleep(30s);  // a late session would have sent by now
      co_return std::pair{text, took};
    }());
    EXPECT_EQ(result, c.result);
    EXPECT_LE(took, 15s);
    EXPECT_EQ(*blocks, 2);
    EXPECT_EQ(probe.messages(), c.updates);
  }
}

TEST(Preview, AFullChannelRefusesTheBlockAndACancelSendsNothing) {
  UpdatesProbe probe;
  async::testing::run_paused([&]() -> async::Task<void> {
    // A session still connecting: it takes no block.
    PreviewSession stuck = [](PreviewConfig, PreviewAudioReceiver, UpdateSender) -> async::Task<std::optional<std::string>> {
      co_await async::sleep(1h);
      co_return std::nullopt;
    };
    auto handle = start_dictation_preview(PreviewConfig{}, probe.sender(), stuck);
    const std::vector<float> block(1600, 0.1f);
    for (std::size_t i = 0; i < kPreviewAudioCapacity; ++i) EXPECT_TRUE(send_preview_audio(handle, block)) << i;
    EXPECT_FALSE(send_preview_audio(handle, block));
    cancel_dictation_preview(std::move(handle));
    co_await async::sleep(2h);
  }());
  EXPECT_TRUE(probe.messages().empty());
}

}  // namespace
}  // namespace dictation
