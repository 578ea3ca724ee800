// One file through a scripted provider request on the paused clock: retries after rate-limit
// answers, the time limit, failures classified, the events of each path.
#include "vaviroru2-core/direct_task.hpp"

#include <async/clock.hpp>
#include <async/testing.hpp>
#include <base/log.hpp>

#include <gtest/gtest.h>

#include <deque>

namespace vaviroru2_core {
namespace {

using namespace std::chrono_literals;
using tessarin_client::SttClientError;
using namespace tessarin_interface;
using FileOutcome = std::expected<BatchResponse, SttClientError>;

// The scripted provider: each request takes `g_answer_after`, then gives the next scripted answer.
std::deque<FileOutcome> g_script;
std::vector<async::Duration> g_requested_at;
std::vector<std::string> g_bases;
async::Duration g_answer_after{0};
async::TimePoint g_start;

async::Task<FileOutcome> scripted(std::string api_base, std::string, ListenParams, std::filesystem::path) {
  g_requested_at.push_back(async::Clock::global().now() - g_start);
  g_bases.push_back(std::move(api_base));
  base::log::info("test", "provider request");
  if (g_answer_after > 0s) co_await async::sleep(g_answer_after);
  auto next = std::move(g_script.front());
  g_script.pop_front();
  co_return next;
}

const DirectProvider kScripted{"zai", {"zai", scripted}};

BatchResponse answer(std::string text) {
  BatchResponse r;
  r.results.channels.push_back(BatchChannel{{BatchAlternatives{std::move(text), 1, {}}}});
  return r;
}

FileOutcome rate_limited(std::string body = "") {
  return std::unexpected(SttClientError::unexpected_status(429, std::move(body)));
}

class DirectTask : public testing::Test {
 protected:
  void SetUp() override {
    g_script.clear();
    g_requested_at.clear();
    g_bases.clear();
    g_answer_after = 0s;
    previous_ = base::log::set_subscriber(capture_);
  }
  void TearDown() override { base::log::set_subscriber(previous_); }

  DirectTaskOutcome run(async::Duration limit, std::string base = "https://api.example/v1") {
    std::optional<DirectTaskOutcome> outcome;
    async::testing::run_paused([&]() -> async::Task<void> {
      g_start = async::Clock::global().now();
      auto task = run_direct_provider_task(kScripted, {"session-1", "/rec.wav", std::move(base), "key"}, {}, limit);
      outcome = co_await std::move(task);
    }());
    return std::move(*outcome);
  }

  // (attempt, delay_seconds) of every retry warning.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> warnings() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& e : capture_->events()) {
      if (e.name != "batch transcription rate limited, retrying") continue;
      EXPECT_EQ(e.target, kDirectLogTarget);
      EXPECT_EQ(e.level, base::log::Level::warn);
      out.emplace_back(std::get<std::uint64_t>(e.fields.at(0).value), std::get<std::uint64_t>(e.fields.at(1).value));
    }
    return out;
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& e : capture_->events()) n += e.name == name;
    return n;
  }

  std::shared_ptr<base::log::CapturingSubscriber> capture_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
};

using Warnings = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST_F(DirectTask, SucceedsAtOnceOrAfterRateLimitWaits) {
  g_script = {answer("one")};
  auto outcome = run(900s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->session_id, "session-1");
  EXPECT_FALSE(outcome->streamed);
  EXPECT_EQ(g_requested_at.size(), 1u);
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(count("transcribing file"), 1u);
  EXPECT_EQ(count("batch transcription completed"), 1u);
  // Every event of the task, the request's own included, lies in the "session" span.
  for (const auto& e : capture_->events()) EXPECT_EQ(e.spans, std::vector<std::string>{"session"}) << e.name;

  capture_ = std::make_shared<base::log::CapturingSubscriber>();
  base::log::set_subscriber(capture_);
  g_script = {rate_limited(), rate_limited("not json"), answer("third")};
  g_requested_at.clear();
  outcome = run(900s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->response.results.channels[0].alternatives[0].transcript, "third");
  EXPECT_EQ(g_requested_at, (std::vector<async::Duration>{0s, 15s, 45s}));
  EXPECT_EQ(warnings(), (Warnings{{1, 15}, {2, 30}}));
}

TEST_F(DirectTask, RetriesAtMostThreeTimesAndOnlyRateLimits) {
  const auto named = [](std::string delay) {
    return rate_limited(R"({"error":{"details":[{"retryDelay":")" + delay + R"("}]}})");
  };
  g_script = {rate_limited(), rate_limited(), rate_limited(), rate_limited("last")};
  auto outcome = run(900s);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(g_requested_at, (std::vector<async::Duration>{0s, 15s, 45s, 105s}));
  EXPECT_EQ(warnings(), (Warnings{{1, 15}, {2, 30}, {3, 60}}));
  // The fourth error, classified: the rate-limit text, the raw text only reported.
  EXPECT_EQ(outcome.error().kind, BatchRunError::Kind::DirectRequestFailed);
  EXPECT_EQ(outcome.error().provider, "zai");
  EXPECT_EQ(outcome.error().to_string(),
            "Rate limit exceeded. Wait a few minutes or check your provider plan's quota, then try again.");
  EXPECT_EQ(count("batch_operation_failed"), 1u);

  const struct {
    std::deque<FileOutcome> script;
    std::vector<async::Duration> requested_at;
    Warnings warned;
  } cases[] = {
      {{named("2.5s"), answer("x")}, {0s, 2500ms}, {{1, 2}}},
      {{named("600s"), answer("x")}, {0s, 90s}, {{1, 90}}},
      {{std::unexpected(SttClientError{SttClientError::Kind::ProviderFailure, "busy", "", false, 429}),
        std::unexpected(SttClientError{SttClientError::Kind::ProviderFailure, "busy", "", true, 429}), answer("x")},
       {0s, 15s, 45s},
       {{1, 15}, {2, 30}}},
      {{std::unexpected(SttClientError::unexpected_status(500, "oops"))}, {0s}, {}},
      {{std::unexpected(SttClientError{SttClientError::Kind::HttpMiddleware, "connect failed"})}, {0s}, {}},
  };
  for (const auto& c : cases) {
    capture_ = std::make_shared<base::log::CapturingSubscriber>();
    base::log::set_subscriber(capture_);
    g_script = c.script;
    g_requested_at.clear();
    run(900s);
    EXPECT_EQ(g_requested_at, c.requested_at);
    EXPECT_EQ(warnings(), c.warned);
  }
}

TEST_F(DirectTask, FailuresAreClassifiedAndTheRawTextOnlyReported) {
  g_script = {std::unexpected(SttClientError::unexpected_status(401, "bad key sk-123"))};
  auto outcome = run(900s);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "Authentication failed. Please check your API key in settings.");
  for (const auto& e : capture_->events())
    for (const auto& f : e.fields) EXPECT_EQ(base::log::format_value(f.value).find("sk-123"), std::string::npos);
  EXPECT_EQ(count("batch transcription completed"), 0u);
  EXPECT_EQ(count("batch transcription timed out"), 0u);

  g_script = {std::unexpected(SttClientError{SttClientError::Kind::AudioProcessing, "odd thing"})};
  outcome = run(900s);
  EXPECT_EQ(outcome.error().to_string(), "AudioProcessing(\"odd thing\")");

  // What the provider answered is told naming it.
  g_script = {std::unexpected(
      SttClientError{SttClientError::Kind::Http, "error decoding response body: EOF while parsing a string at line 1 column 99"})};
  outcome = run(900s);
  EXPECT_EQ(outcome.error().to_string(),
            "Z.ai's answer could not be read (it is not a transcript Brevanto understands). Check the server address in "
            "Settings, or try again later.");
}

TEST_F(DirectTask, TheTimeLimitCoversRequestsAndWaits) {
  // Inside the second wait: no further request, no further warning.
  g_script = {rate_limited(), rate_limited(), answer("late")};
  auto outcome = run(900700ms);
  ASSERT_TRUE(outcome);  // 45 s in all
  g_script = {rate_limited(), rate_limited(), rate_limited(), answer("late")};
  g_requested_at.clear();
  capture_ = std::make_shared<base::log::CapturingSubscriber>();
  base::log::set_subscriber(capture_);
  outcome = run(40s);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(g_requested_at, (std::vector<async::Duration>{0s, 15s}));
  EXPECT_EQ(warnings(), (Warnings{{1, 15}, {2, 30}}));
  EXPECT_EQ(outcome.error(), BatchRunError::timed_out("zai", 40));
  EXPECT_EQ(count("batch_operation_failed"), 0u);

  // A slow answer: 900.7 s shows as 900 everywhere.
  g_script = {answer("slow")};
  g_answer_after = 1000s;
  capture_ = std::make_shared<base::log::CapturingSubscriber>();
  base::log::set_subscriber(capture_);
  outcome = run(900700ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "zai transcription timed out after 900 seconds.");
  ASSERT_EQ(count("batch transcription timed out"), 1u);
  for (const auto& e : capture_->events())
    if (e.name == "batch transcription timed out") {
      EXPECT_EQ(e.level, base::log::Level::error);
      EXPECT_EQ(std::get<std::uint64_t>(e.fields.at(0).value), 900u);
    }

  // A zero limit ends a request that has to wait; a limit too large for the clock is none.
  g_script = {answer("x")};
  g_answer_after = 1ms;
  EXPECT_EQ(run(0s).error(), BatchRunError::timed_out("zai", 0));
  g_script = {answer("x")};
  g_answer_after = 3600s;
  EXPECT_TRUE(run(async::Duration::max()));
}

TEST_F(DirectTask, AnAbandonedTaskReportsNothing) {
  g_script = {answer("never")};
  g_answer_after = 1000s;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto task = run_direct_provider_task(kScripted, {"s", "/rec.wav", "https://b", "k"}, {}, 900s);
    auto lost = co_await async::timeout(10s, std::move(task));
    EXPECT_FALSE(lost);
  }());
  EXPECT_EQ(count("batch transcription timed out"), 0u);
  EXPECT_EQ(count("batch transcription completed"), 0u);
  EXPECT_EQ(count("batch_operation_failed"), 0u);
  EXPECT_EQ(count("batch_operation_rejected"), 0u);
}

TEST(DirectProviderTable, RowsWhoseRequestExists) {
  using tessarin_client::AdapterKind;
  const std::pair<AdapterKind, std::string_view> rows[] = {
      {AdapterKind::xai, "xai"},       {AdapterKind::deepgram, "deepgram"}, {AdapterKind::cartesia, "cartesia"},
      {AdapterKind::soniox, "soniox"}, {AdapterKind::cohere, "cohere"},     {AdapterKind::corvane, "dalmeric"},
      {AdapterKind::zai, "zai"},       {AdapterKind::groq, "groq"},         {AdapterKind::together, "together"},
      {AdapterKind::siliconflow, "siliconflow"}, {AdapterKind::aws_transcribe, "aws_transcribe"},
      {AdapterKind::openrouter, "openrouter"},
      {AdapterKind::openai, "openai"},       {AdapterKind::fireworks, "fireworks"},
      {AdapterKind::assemblyai, "assemblyai"},     {AdapterKind::elevenlabs, "elevenlabs"},
      {AdapterKind::aquavoice, "aquavoice"},       {AdapterKind::wisprflow, "wisprflow"},
      {AdapterKind::google_generative_ai, "google_generative_ai"},
      {AdapterKind::google_cloud, "google_cloud"},
      {AdapterKind::azure_speech, "azure_speech"},
      {AdapterKind::meta, "meta"},
      {AdapterKind::smallestai, "smallestai"},
      {AdapterKind::mistral, "mistral"},
      {AdapterKind::speechmatics, "speechmatics"},
      {AdapterKind::gladia, "gladia"},
      {AdapterKind::revai, "revai"},
      {AdapterKind::pyannote, "pyannote"},
  };
  for (auto [kind, proxy] : rows) {
    const auto row = direct_provider(kind);
    ASSERT_TRUE(row) << tessarin_client::adapter_kind_as_str(kind);
    EXPECT_EQ(row->provider_id, tessarin_client::adapter_kind_as_str(kind));
    EXPECT_EQ(row->adapter.provider_id, proxy);
    EXPECT_NE(row->adapter.transcribe_file, nullptr);
  }
  for (auto kind : {AdapterKind::dashscope, AdapterKind::nari})
    EXPECT_FALSE(direct_provider(kind));
}

}  // namespace
}  // namespace vaviroru2_core
