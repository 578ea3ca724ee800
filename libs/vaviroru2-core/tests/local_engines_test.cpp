#include <vaviroru2-core/local_engines.hpp>

#include <vaviroru2-core/channel_files.hpp>

#include <async/testing.hpp>
#include <base/log.hpp>
#include <test-support/temp_dir.hpp>
#include <transcribe-sorvel/fake_engine.hpp>
#include <transcribe-speechanalyzer/fake_engine.hpp>

#include <gtest/gtest.h>

#include "fake_sink.hpp"
#include "wav_fixtures.hpp"

namespace vaviroru2_core {
namespace {

using namespace testing;
using transcribe_sorvel::SorvelModel;

tessarin_interface::Language lang(std::string_view tag) { return *tessarin_interface::parse_language(tag); }

// Stands in for the batch errors' classification: "rate limit" gets the quota text, others pass.
struct Classifier {
  std::vector<std::pair<std::string, std::string>> seen;  // (raw text, operation)
  FailureClassifier get() {
    return [this](const std::string& raw, std::string_view operation) {
      seen.emplace_back(raw, std::string(operation));
      if (raw.find("rate limit") != std::string::npos)
        return std::string("Rate limit exceeded. Wait a few minutes or check your provider plan's quota, then try again.");
      return raw;
    };
  }
};

class LocalEnginesTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = base::log::set_subscriber(log_); }
  void TearDown() override { base::log::set_subscriber(previous_); }
  LocalEngineRequest request(std::optional<std::string> model, std::vector<tessarin_interface::Language> languages = {}) {
    return {"session-3", std::move(model), std::move(languages), std::nullopt,
            write_signal(dir_.path() / "rec.wav", 1, 3, [](double t, int) { return tone(300, t); }), sink_};
  }
  std::string field(std::string_view event, std::string_view name) const {
    for (const auto& e : log_->events())
      if (e.name == event)
        for (const auto& f : e.fields)
          if (f.name == name) return base::log::format_value(f.value);
    return "<missing>";
  }

  test_support::TempDir dir_;
  std::shared_ptr<FakeSink> sink_ = fake_sink();
  Classifier classifier_;
  std::shared_ptr<base::log::CapturingSubscriber> log_ = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous_;
};

TEST(SorvelLanguageHintTest, Cases) {
  EXPECT_EQ(sorvel_language_hint({lang("en-US")}), "en");
  EXPECT_EQ(sorvel_language_hint({lang("pt-BR"), lang("de")}), "pt");
  EXPECT_EQ(sorvel_language_hint({lang("de")}), "de");
  EXPECT_EQ(sorvel_language_hint({}), std::nullopt);
}

TEST_F(LocalEnginesTest, SorvelRequestsAndOutcomes) {
  {
    auto result = async::testing::run_paused(sorvel_batch_task(request(std::nullopt), classifier_.get()));
    EXPECT_EQ(result.error(), (LocalEngineFailure{"sorvel", "Missing Sorvel model."}));
    EXPECT_TRUE(log_->events().empty()) << "before any log event";
    EXPECT_EQ(async::testing::run_paused(sorvel_batch_task(request("whisper"), classifier_.get())).error().message,
              "unsupported Sorvel model: whisper");
  }
  {
    transcribe_sorvel::FakeSorvelEngine engine;
    std::vector<SorvelModel> used;
    engine.on_transcribe_chunk = [&](SorvelModel model, const std::filesystem::path&) {
      used.push_back(model);
      return std::expected<transcribe_sorvel::SorvelChannelResult, transcribe_sorvel::SorvelError>(
          transcribe_sorvel::SorvelChannelResult{"hello there", {{"hello there", 0.5, 1.0}}, {}, 0});
    };
    OnDeviceEngines engines;
    engines.sorvel = &engine;
    auto result = async::testing::run_paused(
        sorvel_batch_task(request("sorvel-parakeet-streaming"), classifier_.get(), engines));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->session_id, "session-3");
    EXPECT_EQ(result->mode, BatchRunMode::direct);
    ASSERT_EQ(result->response.results.channels.size(), 1u);
    EXPECT_EQ(result->response.results.channels[0].alternatives[0].transcript, "hello there");
    EXPECT_EQ(used, std::vector<SorvelModel>{SorvelModel::parakeet_batch}) << "the streaming model runs as batch";
    EXPECT_EQ(field("sorvel_batch_start", "corvane.stt.language"), "auto");
    EXPECT_EQ(field("sorvel_batch_start", "corvane.stt.language_hint"), "auto");
    EXPECT_EQ(field("sorvel_batch_start", "file.extension"), "wav");
    EXPECT_EQ(field("sorvel_batch_completed", "transcript.channel_count"), "1");
    EXPECT_EQ(sink_->fractions(), (std::vector<double>{0.05, 0.95}));
    for (const auto& id : sink_->job_ids()) EXPECT_EQ(id, "session-3");

    engine.on_transcribe_chunk = [](SorvelModel, const std::filesystem::path&) {
      return std::expected<transcribe_sorvel::SorvelChannelResult, transcribe_sorvel::SorvelError>(std::unexpected(
          transcribe_sorvel::SorvelError{transcribe_sorvel::SorvelError::Kind::BridgeFailed, "rate limit", {}}));
    };
    auto failed = async::testing::run_paused(sorvel_batch_task(request("sorvel-parakeet-batch", {lang("en-US")}),
                                                               classifier_.get(), engines));
    EXPECT_EQ(failed.error().message, "Sorvel failed to transcribe all 1 audio channel(s).")
        << "chunk texts never reach the caller";
    EXPECT_EQ(field("sorvel_batch_start", "corvane.stt.language"), "auto") << "first start event";
  }
  {
    // The platform bridge: every chunk refused. (A speech-aware model would send no chunk of a pure tone:
    // the voice-activity model hears no speech, and the run succeeds with empty text.)
    auto result = async::testing::run_paused(sorvel_batch_task(request("sorvel-parakeet-batch"), classifier_.get()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().provider, "sorvel");
    ASSERT_FALSE(classifier_.seen.empty());
    EXPECT_EQ(classifier_.seen.back().second, "sorvel_batch");
  }
  {
    auto classify = [](const std::string&, std::string_view) -> std::string {
      return "Rate limit exceeded. Wait a few minutes or check your provider plan's quota, then try again.";
    };
    sink_->cancel();
    auto result = async::testing::run_paused(sorvel_batch_task(request("sorvel-parakeet-batch"), classify));
    EXPECT_EQ(result.error().message,
              "Rate limit exceeded. Wait a few minutes or check your provider plan's quota, then try again.")
        << "a job's text goes through the classification";
  }
  EXPECT_TRUE(channel_files_in(dir_.path()).empty());
}

TEST_F(LocalEnginesTest, AppleSpeechOnThisPlatformAndWithAFakeEngine) {
  auto refused = async::testing::run_paused(apple_speech_batch_task(request(std::nullopt, {lang("en-US")}), classifier_.get()));
  EXPECT_EQ(refused.error(), (LocalEngineFailure{"apple-speech",
                                                 "Add this language in System Settings > General > Language & Region "
                                                 "to transcribe it with Apple Speech."}));
  EXPECT_TRUE(log_->events().empty());

  transcribe_speechanalyzer::FakeAppleSpeechEngine engine;
  engine.on_choose_locale = [](const std::vector<tessarin_interface::Language>&) { return std::optional<std::string>("en_US"); };
  auto bridge_refuses = async::testing::run_paused(
      apple_speech_batch_task(request(std::nullopt, {lang("en-US")}), classifier_.get(), &engine));
  EXPECT_EQ(bridge_refuses.error().message, "Apple Speech is only available on macOS");
  EXPECT_EQ(classifier_.seen.back().second, "apple_speech_batch");

  std::vector<std::string> locales;
  engine.on_transcribe_channel = [&](const std::filesystem::path& file, const std::string& locale) {
    locales.push_back(locale);
    EXPECT_TRUE(open_channel_file(file));
    return std::expected<transcribe_speechanalyzer::AppleSpeechChannelResult, transcribe_speechanalyzer::AppleSpeechError>(
        transcribe_speechanalyzer::AppleSpeechChannelResult{"good morning", {}, 3.0});
  };
  auto ok = async::testing::run_paused(apple_speech_batch_task(request(std::nullopt, {lang("en-US")}), classifier_.get(), &engine));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->session_id, "session-3");
  EXPECT_EQ(locales, std::vector<std::string>{"en_US"});
  EXPECT_EQ(ok->response.results.channels.size(), 1u);
  EXPECT_EQ(field("apple_speech_batch_start", "corvane.stt.language"), "en_US");
  EXPECT_EQ(field("apple_speech_batch_completed", "transcript.channel_count"), "1");
  EXPECT_TRUE(channel_files_in(dir_.path()).empty());
}

}  // namespace
}  // namespace vaviroru2_core
