// End to end over real loopback sockets: the listener actor, started through the dispatch, against a
// fake provider (Deepgram on one socket; Deepgram Flux split over two).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include <actor/spawn.hpp>
#include <async/runtime.hpp>
#include <listener-core/root/live_mode.hpp>
#include <listener-core/session/degraded.hpp>
#include <test-support/loopback_ws.hpp>

#include "listener/live_dispatch.hpp"
#include "scripted.hpp"

namespace listener {
namespace {

using testing::Ended;
using testing::Watcher;

using namespace std::chrono_literals;
using listener_core::ListenerAudioAck;
using test_support::FakeFrame;
using test_support::LoopbackWsServer;
using test_support::UpgradeAnswer;

// The progress the listener reports: "connecting", "connected:<adapter>".
struct ProgressRuntime final : listener_core::ListenerRuntime {
  mutable std::mutex mutex;
  std::vector<std::string> progress;
  std::expected<std::filesystem::path, std::string> runtime_base_dir() const override { return std::filesystem::path(); }
  void runtime_emit_lifecycle(listener_core::SessionLifecycleEvent) override {}
  void runtime_emit_progress(listener_core::ProgressEvent event) override {
    std::lock_guard lock(mutex);
    if (event.kind == listener_core::ProgressEvent::Kind::connecting) progress.push_back("connecting");
    if (event.kind == listener_core::ProgressEvent::Kind::connected) progress.push_back("connected:" + event.adapter.value_or(""));
  }
  void runtime_emit_error(listener_core::SessionErrorEvent) override {}
  void runtime_emit_data(listener_core::DataEvent) override {}
  std::vector<std::string> snapshot() const {
    std::lock_guard lock(mutex);
    return progress;
  }
};

struct RecordingSink final : TranscriptSink {
  mutable std::mutex mutex;
  std::vector<std::string> words;  // "<text>@<channel>"
  std::size_t deltas = 0;
  void emit_transcript_delta(const std::string&, transcript::TranscriptDelta d) override {
    std::lock_guard lock(mutex);
    ++deltas;
    for (auto& w : d.new_words) {
      const auto text = w.text.substr(w.text.find_first_not_of(' '));  // later words carry their space
      words.push_back(text + "@" + std::to_string(w.channel));
    }
  }
  void emit_segment_delta(const std::string&, transcript::LiveTranscriptSegmentDelta) override {}
  void emit_connection_error(const std::string&, std::string) override {}
  std::size_t delta_count() const {
    std::lock_guard lock(mutex);
    return deltas;
  }
  std::vector<std::string> snapshot() const {
    std::lock_guard lock(mutex);
    return words;
  }
};

// A final Deepgram result of two words (the model holds back the last word of a channel).
std::string results(std::string first, std::string second, int channel, int channels, double start,
                    bool from_finalize = false) {
  auto word = [](const std::string& w, double at) {
    return R"({"word":")" + w + R"(","start":)" + std::to_string(at) + R"(,"end":)" + std::to_string(at + 0.2) +
           R"(,"confidence":0.9})";
  };
  return R"({"type":"Results","start":)" + std::to_string(start) +
         R"(,"duration":0.5,"is_final":true,"speech_final":true,"from_finalize":)" +
         (from_finalize ? "true" : "false") + R"(,"channel":{"alternatives":[{"transcript":")" + first + " " + second +
         R"(","words":[)" + word(first, start) + "," + word(second, start + 0.25) + R"(],"confidence":0.9}]},)" +
         R"("metadata":{"request_id":"r","model_info":{"name":"n","version":"v","arch":"a"},"model_uuid":"u"},)" +
         R"("channel_index":[)" + std::to_string(channel) + "," + std::to_string(channels) + "]}";
}

class Loopback : public ::testing::Test {
 protected:
  listener_core::SpawnResult<ListenerRef> spawn(const LoopbackWsServer& server, std::string model) {
    return runtime_.block_on([](Loopback& t, std::string base, std::string model) -> async::Task<listener_core::SpawnResult<ListenerRef>> {
      DispatchOptions options;
      options.report_error = [errors = t.reported_](const std::string& id, const std::string& message) {
        std::lock_guard lock(errors->mutex);
        errors->texts.push_back(id + ": " + message);
      };
      auto w = co_await actor::spawn(std::nullopt, Watcher{}, t.ended_);
      t.watcher_ = w->actor;
      listener_core::SessionChildren children;
      install_live_listener(children, live_stream_starter(std::move(options)),
                            [sink = t.sink_](const ListenerArgs&) -> std::shared_ptr<TranscriptSink> { return sink; });
      ListenerArgs args;
      args.name = "listener_actor_e2e";
      args.session_id = "e2e";
      args.base_url = std::move(base);
      args.model = std::move(model);
      args.api_key = listener_core::ApiKey("key");
      args.start_offset_secs = 0;
      args.transcription_mode = listener_core::TranscriptionMode::live;
      args.listener_shared = t.shared_;
      args.runtime = t.progress_;
      auto spawned = co_await children.spawn_listener(*t.watcher_, std::move(args));
      co_return spawned;
    }(*this, server.url("/v1"), std::move(model)));
  }

  ListenerAudioAck send_dual(const ListenerRef& listener, std::string mic, std::string speaker) {
    return runtime_.block_on([](ListenerRef listener, std::string mic, std::string speaker) -> async::Task<ListenerAudioAck> {
      auto build = [&](actor::ReplyPort<ListenerAudioAck> port) {
        return ListenerMsg{listener_core::ListenerDualAudio{std::vector<std::uint8_t>(mic.begin(), mic.end()),
                                                            std::vector<std::uint8_t>(speaker.begin(), speaker.end()),
                                                            std::move(port)}};
      };
      auto reply = co_await listener.call<ListenerAudioAck>(build, 1s);
      co_return reply ? *reply : ListenerAudioAck::ChannelClosed;
    }(listener, std::move(mic), std::move(speaker)));
  }

  void stop_and_wait(const ListenerRef& listener) {
    runtime_.block_on([](ListenerRef listener) -> async::Task<void> {
      (void)co_await listener.stop_and_wait(std::nullopt, 20s);
    }(listener));
  }

  template <class F>
  bool eventually(F done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  std::optional<DegradedError> end_reason() {
    eventually([&] {
      std::lock_guard lock(ended_->mutex);
      return ended_->reason.has_value();
    });
    std::lock_guard lock(ended_->mutex);
    if (!ended_->reason) return std::nullopt;
    return listener_core::degraded_error_from_reason(*ended_->reason);
  }

  // A live client of the fake with the key "key" and the listener's one attempt.
  static tessarin_client::LiveSessionOptions session_options(const LoopbackWsServer& server) {
    tessarin_client::LiveSessionOptions options;
    options.builder.api_base = server.url("/v1");
    options.builder.api_key = "key";
    options.retry = tessarin_client::kListenerRetryPolicy;
    return options;
  }

  static std::vector<std::string> frames(const LoopbackWsServer& server, std::size_t connection) {
    std::vector<std::string> out;
    for (const auto& f : server.received_on(connection)) out.push_back(f.kind + ":" + f.payload);
    return out;
  }

  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<ProgressRuntime> progress_ = std::make_shared<ProgressRuntime>();
  std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
  std::shared_ptr<listener_core::ListenerShared> shared_ = std::make_shared<listener_core::ListenerShared>();
  std::optional<actor::ActorRef<std::monostate>> watcher_;
  struct Reported {
    std::mutex mutex;
    std::vector<std::string> texts;
  };
  std::shared_ptr<Reported> reported_ = std::make_shared<Reported>();
};

TEST_F(Loopback, DeepgramOneSocketCarriesBothChannelsAndStopDrainsTheFinalWords) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto listener = spawn(server, "nova-3");
  ASSERT_TRUE(listener) << listener.error().to_string();
  EXPECT_EQ(send_dual(*listener, "ab", "cd"), ListenerAudioAck::Accepted);
  EXPECT_EQ(send_dual(*listener, "ef", "gh"), ListenerAudioAck::Accepted);
  ASSERT_TRUE(server.wait_for_received(2));
  EXPECT_EQ(frames(server, 1), (std::vector<std::string>{"binary:abcd", "binary:efgh"}));
  EXPECT_EQ(progress_->snapshot(), (std::vector<std::string>{"connecting", "connected:deepgram"}));
  const auto target = server.requests().at(0).target;
  EXPECT_NE(target.find("channels=2"), std::string::npos) << target;
  EXPECT_NE(target.find("redemption_time_ms=400"), std::string::npos) << target;

  server.send({FakeFrame::text(results("hello", "big", 0, 2, 1)), FakeFrame::text(results("there", "now", 1, 2, 2))});
  ASSERT_TRUE(eventually([&] { return sink_->snapshot().size() >= 2; }));  // the live path

  // The last frame is taken just before the stop: it reaches the provider before the end-of-audio request.
  EXPECT_EQ(send_dual(*listener, "ij", "kl"), ListenerAudioAck::Accepted);
  std::thread answer([&] {
    // Answers the end-of-audio request with the last words.
    for (int i = 0; i < 400 && frames(server, 1).size() < 4; ++i) std::this_thread::sleep_for(10ms);
    server.send({FakeFrame::text(results("bye", "all", 0, 2, 3, true))});
  });
  stop_and_wait(*listener);
  answer.join();
  auto sent = frames(server, 1);
  if (sent.size() > 4 && sent.back() == "close:") sent.pop_back();  // the client's close may be there already
  EXPECT_EQ(sent, (std::vector<std::string>{"binary:abcd", "binary:efgh", "binary:ijkl", R"(text:{"type":"Finalize"})"}));
  auto words = sink_->snapshot();
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 2), (std::vector<std::string>{"hello@0", "there@1"}));
  std::sort(words.begin(), words.end());
  EXPECT_EQ(words, (std::vector<std::string>{"all@0", "big@0", "bye@0", "hello@0", "now@1", "there@1"}));
  auto slot = live_transcript_slot(ListenerArgs{.listener_shared = shared_});
  EXPECT_TRUE(slot->state && slot->state->provider_id == "deepgram");
}

TEST_F(Loopback, ACloseWith1011DegradesTheListener) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto listener = spawn(server, "nova-3");
  ASSERT_TRUE(listener);
  ASSERT_TRUE(eventually([&] { return server.websockets() == 1; }));  // the fake has taken the socket
  server.send({FakeFrame::close(1011, "internal")});
  auto reason = end_reason();
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->kind, DegradedError::Kind::StreamError);
  EXPECT_NE(reason->message.find("1011"), std::string::npos) << reason->message;
}

TEST_F(Loopback, ARefusedConnectFailsTheStartDegradedWithoutTheKey) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) {
    return UpgradeAnswer::refuse(429, "slow down, key", {{"retry-after", "7"}});
  });
  auto listener = spawn(server, "nova-3");
  ASSERT_FALSE(listener);
  const auto* init = listener.error().error->get<listener_core::ListenerInitError>();
  ASSERT_NE(init, nullptr);
  ASSERT_TRUE(init->degraded);
  EXPECT_EQ(DegradedError::from_json(*init->degraded)->kind, DegradedError::Kind::UpstreamUnavailable);
  // The provider's Retry-After reaches the supervisor's retry schedule.
  EXPECT_EQ(init->retry_after, std::chrono::seconds(7));
  EXPECT_EQ(progress_->snapshot(), std::vector<std::string>{"connecting"});  // never connected
  EXPECT_EQ(init->message.find("key"), std::string::npos) << init->message;
  std::lock_guard lock(reported_->mutex);
  ASSERT_EQ(reported_->texts.size(), 1u);
  EXPECT_EQ(reported_->texts[0], "e2e: " + init->message);
  EXPECT_TRUE(init->message.starts_with("listen_ws_connect_failed: ")) << init->message;
}

TEST_F(Loopback, FluxSplitsTheChannelsOverTwoSocketsAndStampsTheirWords) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto listener = spawn(server, "flux-general-en");
  ASSERT_TRUE(listener) << listener.error().to_string();
  ASSERT_TRUE(server.wait_for_connections(2));
  EXPECT_EQ(send_dual(*listener, "m1", "s1"), ListenerAudioAck::Accepted);
  EXPECT_EQ(send_dual(*listener, "m2", "s2"), ListenerAudioAck::Accepted);
  ASSERT_TRUE(eventually([&] { return frames(server, 1).size() >= 2 && frames(server, 2).size() >= 2; }));
  std::set<std::vector<std::string>> audio{frames(server, 1), frames(server, 2)};
  EXPECT_EQ(audio, (std::set<std::vector<std::string>>{{"binary:m1", "binary:m2"}, {"binary:s1", "binary:s2"}}));
  const bool first_is_mic = frames(server, 1).at(0) == "binary:m1";

  auto turn = [](std::string first, std::string second, double start) {
    auto word = [](const std::string& w, double at) {
      return R"({"word":")" + w + R"(","start":)" + std::to_string(at) + R"(,"end":)" + std::to_string(at + 0.2) +
             R"(,"confidence":0.9})";
    };
    return FakeFrame::text(R"({"type":"TurnInfo","event":"EndOfTurn","transcript":")" + first + " " + second +
                           R"(","audio_window_start":)" + std::to_string(start) + R"(,"audio_window_end":)" +
                           std::to_string(start + 0.5) + R"(,"words":[)" + word(first, start) + "," +
                           word(second, start + 0.25) + "]}");
  };
  server.send_on(first_is_mic ? 1 : 2, {turn("mine", "too", 1)});
  ASSERT_TRUE(eventually([&] { return !sink_->snapshot().empty(); }));
  server.send_on(first_is_mic ? 2 : 1, {turn("theirs", "also", 2)});

  // Taken just before the stop: each socket gets its half before its end-of-audio request.
  EXPECT_EQ(send_dual(*listener, "m3", "s3"), ListenerAudioAck::Accepted);
  std::thread answer([&] {
    for (int i = 0; i < 800 && (frames(server, 1).size() < 4 || frames(server, 2).size() < 4); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    server.send_on(1, {FakeFrame::close(1000, "")});
    server.send_on(2, {FakeFrame::close(1000, "")});
  });
  stop_and_wait(*listener);
  answer.join();
  const std::string close_stream = R"(text:{"type":"CloseStream"})";
  EXPECT_EQ(frames(server, first_is_mic ? 1 : 2), (std::vector<std::string>{"binary:m1", "binary:m2", "binary:m3", close_stream}));
  EXPECT_EQ(frames(server, first_is_mic ? 2 : 1), (std::vector<std::string>{"binary:s1", "binary:s2", "binary:s3", close_stream}));
  auto words = sink_->snapshot();
  ASSERT_GE(words.size(), 1u);
  EXPECT_EQ(words[0], "mine@0");
  std::sort(words.begin(), words.end());
  EXPECT_EQ(words, (std::vector<std::string>{"also@1", "mine@0", "theirs@1", "too@0"}));
}

TEST_F(Loopback, AnElapsedWaitTakesNothingAndLeavesTheConnectionUp) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto [tx, rx] = async::mpsc_bounded<tessarin_client::SingleItem>(kAudioQueueCapacity);
  auto options = session_options(server);
  auto factory = [](const tessarin_interface::ListenParams& params, std::uint8_t channels) {
    return live_adapter_row(tessarin_client::AdapterKind::deepgram, "nova-3")->parts(params, channels, std::nullopt);
  };
  auto session = runtime_.block_on(tessarin_client::open_single_channel(options, factory, std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  auto parts = live_stream_parts(std::move(*session));
  auto wait = [&](async::Duration d) {
    return runtime_.block_on([](ResponseSource& source, async::Duration d) -> async::Task<bool> {
      auto waited = co_await source.next_within(async::Clock::global().now() + d);
      co_return waited.has_value();
    }(*parts.responses, d));
  };
  EXPECT_FALSE(wait(50ms));  // the provider is silent
  EXPECT_FALSE(wait(50ms));
  server.send({FakeFrame::text(results("late", "words", 0, 1, 1))});
  auto item = runtime_.block_on(parts.responses->next());
  ASSERT_TRUE(item && *item);
  const auto& words = std::get<tessarin_interface::TranscriptResponse>(**item).channel.alternatives.at(0).words;
  EXPECT_EQ(words.size(), 2u);
  // The socket is still up: audio goes out.
  (void)tx.try_send(std::make_shared<const std::string>("ab"));
  EXPECT_TRUE(server.wait_for_received(1));
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(Loopback, ArgmaxSplitsTwoChannelsOverTwoSocketsWithItsToken) {
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return UpgradeAnswer{}; });
  auto [tx, rx] = async::mpsc_bounded<tessarin_client::DualItem>(kAudioQueueCapacity);
  auto options = session_options(server);
  auto factory = [](const tessarin_interface::ListenParams& params, std::uint8_t channels) {
    return live_adapter_row(tessarin_client::AdapterKind::argmax, "am-parakeet-v2")->parts(params, channels, std::nullopt);
  };
  auto session = runtime_.block_on(tessarin_client::open_two_channels(options, factory, std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_EQ(server.requests().size(), 2u);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("authorization"), "Token key");
    EXPECT_NE(request.target.find("/v1/listen?"), std::string::npos) << request.target;
    EXPECT_NE(request.target.find("channels=1&"), std::string::npos) << request.target;
  }
  (void)tx.try_send(tessarin_client::AudioPair{std::make_shared<const std::string>("m1"),
                                               std::make_shared<const std::string>("s1")});
  (void)tx.try_send(tessarin_client::ControlMessage::Finalize);
  ASSERT_TRUE(eventually([&] { return frames(server, 1).size() >= 2 && frames(server, 2).size() >= 2; }));
  std::set<std::vector<std::string>> sent{frames(server, 1), frames(server, 2)};
  EXPECT_EQ(sent, (std::set<std::vector<std::string>>{{"binary:m1", R"(text:{"type":"Finalize"})"},
                                                      {"binary:s1", R"(text:{"type":"Finalize"})"}}));
  const std::size_t mic = frames(server, 1).at(0) == "binary:m1" ? 1 : 2;
  server.send_on(mic, {FakeFrame::text(results("mine", "too", 0, 1, 1)),
                       FakeFrame::text(R"({"type":"overloaded","message":"busy"})"), FakeFrame::close(1000, "")});
  server.send_on(3 - mic, {FakeFrame::close(1000, "")});
  std::vector<std::string> seen;
  for (;;) {
    auto item = runtime_.block_on(session->next());
    if (!item) break;
    ASSERT_TRUE(*item) << item->error().to_string();
    if (const auto* t = std::get_if<tessarin_interface::TranscriptResponse>(&**item)) {
      seen.push_back(t->channel.alternatives.at(0).transcript + "@" + std::to_string(t->channel_index.at(0)) + "/" +
                     std::to_string(t->channel_index.at(1)));
    } else if (const auto* e = std::get_if<tessarin_interface::ErrorResponse>(&**item)) {
      seen.push_back(e->provider + ":" + e->error_message);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"mine too@0/2", "argmax:overloaded: busy"}));
}

TEST(LiveListener, InstallingItMakesSessionsLive) {
  listener_core::SessionChildren children;
  listener_core::SessionParams params;
  params.base_url = "https://api.deepgram.com";
  params.model = "nova-3";
  params.transcription_mode = listener_core::TranscriptionMode::live;
  EXPECT_EQ(listener_core::effective_transcription_mode(params, children.has_listener()),
            listener_core::TranscriptionMode::batch);
  install_live_listener(children, live_stream_starter({}), {});
  EXPECT_EQ(listener_core::effective_transcription_mode(params, children.has_listener()),
            listener_core::TranscriptionMode::live);
}

}  // namespace
}  // namespace listener
