// The eleven commands through the headless bridge: arguments, the recording round trip with its updates
// channel, insertion's checks and the overlay window.
#include "dictation-plugin/plugin.hpp"

#include <gtest/gtest.h>

#include <host/picked_files.hpp>
#include <host/testing/headless_app.hpp>
#include <host/testing/recording_page.hpp>
#include <nlohmann/json.hpp>
#include <base/log.hpp>
#include <test-support/temp_dir.hpp>

#include "scripted_mic.hpp"

namespace dictation {
namespace {

using nlohmann::json;

json resolved(json value) { return {{"type", "resolve"}, {"value", std::move(value)}}; }
json rejected(const std::string& error) { return {{"type", "reject"}, {"error", error}}; }
const json kNull = resolved(nullptr);

struct DictationApp {
  explicit DictationApp(DictationPluginOptions options = {}) : plugin(make(std::move(options))) {
    app.handle().manage(std::shared_ptr<listener_core::AudioProvider>(mic));
  }
  host::Plugin make(DictationPluginOptions options) {
    options.temp_dir = tmp.path();
    options.preview_session = [](PreviewConfig, PreviewAudioReceiver, UpdateSender) -> async::Task<std::optional<std::string>> {
      co_return std::nullopt;
    };
    return dictation_plugin_init(std::move(options));
  }
  json call(const std::string& command, json args = json::object()) { return app.call(plugin, command, std::move(args)); }
  // A call whose `updates` channel (id 5) is read by `page`.
  json call_with_channel(const std::string& command, json args) {
    const auto addressed = "plugin:dictation|" + command;
    host::Call call{addressed, command, std::move(args), app.handle(), page, host::Responder(page, ++calls, addressed)};
    EXPECT_TRUE(plugin.commands.dispatch(std::move(call)));
    auto answer = page->answer(calls);
    answer.erase("id");
    return answer;
  }
  std::vector<json> channel_messages(std::size_t at_least) {
    std::vector<json> out;
    for (std::size_t seen = 1; out.size() < at_least; ++seen) {
      const auto all = page->wait_for(seen);
      if (all.size() < seen) break;
      out.clear();
      for (const auto& m : all)
        if (m["type"] == "channel" && m["channel"] == 5) out.push_back(m["message"]);
    }
    return out;
  }

  test_support::TempDir tmp;
  std::shared_ptr<ScriptedMic> mic = std::make_shared<ScriptedMic>();
  host::Plugin plugin;
  host::testing::HeadlessApp app{[this](host::Builder& builder) { builder.plugin(plugin); }};
  std::shared_ptr<host::testing::RecordingPage> page = std::make_shared<host::testing::RecordingPage>("main");
  std::uint64_t calls = 100;
};

TEST(DictationCommands, ArgumentsAreReadStrictly) {
  DictationApp t;
  const auto wrong_phase = t.call("set_phase", {{"phase", "Processing"}});
  EXPECT_EQ(wrong_phase["error"],
            "invalid args `phase` for command `set_phase`: unknown variant, expected `recording` or `processing`");
  EXPECT_EQ(*t.app.handle().state<OverlayPhase>().phase, Phase::recording);
  EXPECT_EQ(t.call("set_phase", {{"phase", "processing"}}), kNull);
  EXPECT_EQ(*t.app.handle().state<OverlayPhase>().phase, Phase::processing);
  EXPECT_EQ(t.call("update_amplitude", {{"amplitude", 0.42}}), kNull);
  EXPECT_EQ(t.call("update_amplitude", {{"amplitude", "0.42"}})["type"], "reject");
  EXPECT_EQ(t.call("stop_recording", {{"owner", "a"}}), rejected("voice recording is not active"));
  EXPECT_EQ(t.call("cancel_recording", {{"owner", "a"}}), kNull);
  EXPECT_EQ(t.call("discard_recording", {{"filePath", "/etc/passwd"}}), rejected("unknown voice recording"));
  EXPECT_EQ(t.call("insert_text", {{"target", "[]"}, {"text", std::string("a\0b", 3)}}),
            rejected("Dictation text contains an unsupported NUL character"));
  EXPECT_EQ(t.call("insert_text", {{"target", "[]"}, {"text", ""}}), rejected("Dictation text is empty or too long"));
  EXPECT_EQ(t.call("no_such_command"), json({{"type", "unhandled"}}));
}

TEST(DictationCommands, AKeyInAWrongPlaceIsNeverEchoed) {
  auto logs = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(logs);
  DictationApp t;
  const json params = {{"model", "nova-3"}};
  struct Case {
    const char* command;
    json args;
    const char* error;  // the whole text, where it is worth fixing
  };
  const Case cases[] = {
      {"start_system_recording",
       {{"owner", "o"}, {"preview", "sk-SECRET-1"}, {"updates", "__CHANNEL__:5"}},
       "invalid args `preview` for command `start_system_recording`: invalid type: string, expected struct PreviewConfig"},
      {"start_system_recording",
       {{"owner", "o"}, {"preview", {"deepgram", "https://x", "k", "sk-SECRET-2"}}, {"updates", "__CHANNEL__:5"}},
       "invalid args `preview` for command `start_system_recording`: invalid type: string, expected struct ListenParams"},
      {"start_system_recording",
       {{"owner", "o"},
        {"preview", {{"provider", "deepgram"}, {"baseUrl", "https://x"}, {"apiKey", 12345678}, {"params", params}}},
        {"updates", "__CHANNEL__:5"}},
       "invalid args `preview` for command `start_system_recording`: invalid type: integer, expected a string"},
      {"start_system_recording",
       {{"owner", "o"},
        {"preview", {{"provider", "deepgram"}, {"baseUrl", "https://x"}, {"apiKey", "k"},
                     {"params", {{"sample_rate", "sk-SECRET-\", expected x"}}}}},
        {"updates", "__CHANNEL__:5"}},
       nullptr},
      {"start_system_recording",
       {{"owner", "o"},
        {"preview", {{"provider", "deepgram"}, {"baseUrl", "https://x"}, {"apiKey", "k"}, {"params", params}}},
        {"updates", "sk-SECRET-3"}},
       nullptr},
      {"set_phase", {{"phase", "sk-SECRET-4"}}, nullptr},
      {"update_amplitude", {{"amplitude", "sk-SECRET-5"}}, nullptr},
      {"start_recording", {{"owner", "o"}, {"microphoneDevice", 12345678}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto answer = t.call_with_channel(c.command, c.args);
    ASSERT_EQ(answer["type"], "reject");
    const std::string error = answer["error"];
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(error.find("SECRET"), std::string::npos) << error;
    EXPECT_EQ(error.find("12345678"), std::string::npos) << error;
  }
  base::log::set_subscriber(previous);
  for (const auto& event : logs->events()) {
    const auto line = base::log::format_line(event);
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  }
}

TEST(DictationCommands, ASystemRecordingFromStartToDiscard) {
  DictationApp t;
  t.app.handle().manage_shared(std::make_shared<host::PickedFiles>());
  // No "microphoneDevice": the default microphone.
  EXPECT_EQ(t.call_with_channel("start_system_recording", {{"owner", "system-dictation-1"}, {"preview", nullptr},
                                                           {"updates", "__CHANNEL__:5"}}),
            kNull);
  EXPECT_EQ(std::get<0>(t.mic->opened_with), std::nullopt);
  EXPECT_EQ(t.call("start_recording", {{"owner", "chat-dictation-2"}}), rejected("voice recording is already active"));
  ASSERT_TRUE(t.mic->push(0.5f));
  EXPECT_EQ(t.channel_messages(1), std::vector<json>{json::parse(R"({"type":"amplitude","amplitude":1.0})")});
  EXPECT_EQ(t.call("stop_recording", {{"owner", "chat-dictation-2"}}), rejected("voice recording is already active"));

  const auto stopped = t.call("stop_recording", {{"owner", "system-dictation-1"}});
  ASSERT_EQ(stopped["type"], "resolve") << stopped;
  const auto& audio = stopped["value"];
  EXPECT_EQ(audio.size(), 3u);
  EXPECT_EQ(audio["durationMs"], 100);
  EXPECT_EQ(audio["transcript"], nullptr);
  const std::string path = audio["filePath"];
  EXPECT_EQ(std::filesystem::file_size(path), 6468u);
  // The calling window may send its recording to a file run.
  EXPECT_TRUE(host::was_picked(t.app.handle(), "main", host::PickedFiles::Kind::opened, path));
  EXPECT_FALSE(host::was_picked(t.app.handle(), "note-x", host::PickedFiles::Kind::opened, path));
  EXPECT_EQ(t.call("discard_recording", {{"filePath", path}}), kNull);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(t.call("discard_recording", {{"filePath", path}}), rejected("unknown voice recording"));

  // A chat recording passes no updates; a cancel deletes its file.
  EXPECT_EQ(t.call("start_recording", {{"microphoneDevice", "USB"}, {"owner", "chat-dictation-2"}}), kNull);
  EXPECT_EQ(std::get<0>(t.mic->opened_with), "USB");
  EXPECT_EQ(t.call("cancel_recording", {{"owner", "chat-dictation-2"}}), kNull);
  EXPECT_TRUE(std::filesystem::is_empty(t.tmp.path()));
}

TEST(DictationCommands, CaptureAndInsertThroughThePlatform) {
  auto typed = std::make_shared<std::u32string>();
  InsertionPlatform platform{
      []() -> std::expected<std::optional<accessibility::FocusedElement>, std::string> {
        return accessibility::FocusedElement{":1.3:/entry", 7, "AXTextField", "Notes", true, true, true, false};
      },
      []() -> std::expected<bool, accessibility::TypingFailure> { return false; },
      [typed](std::u32string_view text) -> std::expected<void, accessibility::TypingFailure> {
        *typed += text;
        return {};
      },
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds) {},
  };
  DictationApp t({.insertion = platform});
  const auto target = t.call("capture_target");
  EXPECT_EQ(target, resolved(R"([":1.3","/entry"])"));
  EXPECT_EQ(t.call("insert_text", {{"target", target["value"]}, {"text", "ok\r\n\x1b"}}), kNull);
  EXPECT_EQ(*typed, U"ok\n");
  EXPECT_EQ(t.call("insert_text", {{"target", R"([":1.3","/other"])"}, {"text", "x"}}),
            rejected(std::string(kFieldChanged)));
}

TEST(DictationOverlay, PlacementOnTheWorkArea) {
  struct Case {
    host::Monitor monitor;
    host::LogicalPosition at;
  };
  const Case cases[] = {
      {{"a", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}, {840, 920}},
      {{"b", {0, 0}, {3840, 2160}, {0, 0}, {3840, 2080}, 2.0}, {840, 920}},
      {{"c", {-1920, 0}, {1920, 1080}, {-1920, 0}, {1920, 1040}, 1.0}, {-1080, 920}},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_position(c.monitor), c.at) << c.monitor.name;
}

TEST(DictationOverlay, ShowCreatesTheClickThroughBarAndHideHidesIt) {
  DictationApp t;
  // Before any show: nothing is created, the phase is kept for the window to come.
  EXPECT_EQ(t.call("hide"), kNull);
  EXPECT_EQ(t.call("set_phase", {{"phase", "processing"}}), kNull);
  EXPECT_FALSE(t.app.handle().window(kOverlayLabel));
  EXPECT_EQ(t.call("show"), kNull);
  auto window = t.app.handle().window(kOverlayLabel);
  ASSERT_TRUE(window);
  auto info = window->info();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->visible);
  EXPECT_TRUE(info->ignore_cursor_events);
  EXPECT_EQ(info->init_script,
            "window.addEventListener('DOMContentLoaded', () => { document.body.dataset.phase = 'processing'; });");
  EXPECT_TRUE(info->evaluated_scripts.empty());
  // Once it exists, a phase goes to its page.
  EXPECT_EQ(t.call("set_phase", {{"phase", "recording"}}), kNull);
  EXPECT_EQ(window->info()->evaluated_scripts,
            std::vector<std::string>{"if (document.body) document.body.dataset.phase = 'recording'"});
  EXPECT_EQ(t.call("show"), kNull);  // shown again: the same window, its phase untouched
  EXPECT_EQ(t.app.handle().window_labels().size(), 1u);
  EXPECT_EQ(window->info()->evaluated_scripts.size(), 1u);
  EXPECT_EQ(info->url, "/dictation.html");
  EXPECT_FALSE(info->attributes.decorations);
  EXPECT_TRUE(info->attributes.always_on_top);
  EXPECT_TRUE(info->attributes.skip_taskbar);
  EXPECT_FALSE(info->attributes.focusable);
  EXPECT_FALSE(info->attributes.focus_on_create);
  auto monitor = t.app.handle().primary_monitor();
  if (monitor && *monitor) {
    const auto at = overlay_position(**monitor);
    EXPECT_EQ(info->position.x, static_cast<std::int32_t>(std::lround(at.x * (*monitor)->scale_factor)));
    EXPECT_EQ(info->position.y, static_cast<std::int32_t>(std::lround(at.y * (*monitor)->scale_factor)));
  }
  EXPECT_EQ(t.call("hide"), kNull);
  EXPECT_FALSE(window->info()->visible);
}

}  // namespace
}  // namespace dictation
