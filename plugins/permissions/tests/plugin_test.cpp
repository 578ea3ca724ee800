#include <permissions-plugin/plugin.hpp>

#include <listener-core/session/types.hpp>
#include <plugin_test_app.hpp>

#include <condition_variable>
#include <future>

namespace {

using namespace plugin_testing;
using namespace permissions_plugin;
using nlohmann::json;

const std::vector<std::string> kNames = {"calendar", "reminders", "contacts", "microphone",
                                         "systemAudio", "screenRecording", "accessibility", "inputMonitoring"};
const std::vector<std::string> kUntouched = {"calendar", "reminders", "contacts",
                                             "screenRecording", "accessibility", "inputMonitoring"};

// A provider whose probes answer as told, log what they do and may be held until released.
struct FakeProvider : listener_core::AudioProvider {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;
  std::expected<void, std::string> mic = {}, speaker = {};
  bool hold = false;
  int running = 0, most_running = 0;

  std::expected<void, std::string> probe(const char* name, const std::expected<void, std::string>& outcome) {
    std::unique_lock lock(mutex);
    log.push_back(name);
    most_running = std::max(most_running, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    --running;
    return outcome;
  }
  std::expected<void, std::string> probe_microphone(std::optional<std::string> device) override {
    EXPECT_EQ(device, std::nullopt);
    return probe("mic", mic);
  }
  std::expected<void, std::string> probe_system_audio() override { return probe("speaker", speaker); }
  std::shared_ptr<void> play_silence() override {
    std::lock_guard lock(mutex);
    log.push_back("silence on");
    return std::shared_ptr<void>(nullptr, [this](void*) {
      std::lock_guard lock(mutex);
      log.push_back("silence off");
    });
  }
  void wait_for_log(std::size_t size) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return log.size() >= size; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  std::vector<std::string> take_log() {
    std::lock_guard lock(mutex);
    return std::exchange(log, {});
  }
};

struct PermissionsTest : ::testing::Test {
  TempHome home;
  host::Plugin plugin = init_permissions_plugin();
  PluginTestApp app{{plugin}};
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();

  void provide() { app.handle().manage(std::shared_ptr<listener_core::AudioProvider>(provider)); }
  json call(const std::string& command, json args = json::object()) { return app.call(plugin, command, std::move(args)); }
  json check(const std::string& name) { return call("check_permission", {{"permission", name}}); }
  json request(const std::string& name) { return call("request_permission", {{"permission", name}}); }
};

TEST_F(PermissionsTest, ThePermissionArgumentIsReadStrictly) {
  const std::string unknown_tail =
      "expected one of `calendar`, `reminders`, `contacts`, `microphone`, `systemAudio`, `screenRecording`, "
      "`accessibility`, `inputMonitoring`";
  const std::string frame = "invalid args `permission` for command `permission_guidance`: ";
  struct Case {
    json permission;
    json answer;
  };
  const std::vector<Case> cases = {
      {{{"microphone", nullptr}}, resolved({{"assisted", false}, {"paneTitle", nullptr}})},
      {"Microphone", rejected(frame + "unknown variant `Microphone`, " + unknown_tail)},
      {"camera", rejected(frame + "unknown variant `camera`, " + unknown_tail)},
      {{{"microphone", true}}, rejected(frame + "invalid type: boolean `true`, expected unit")},
      {json::object(), rejected(frame + "invalid value: map, expected map with a single key")},
      {{{"microphone", nullptr}, {"calendar", nullptr}}, rejected(frame + "invalid value: map, expected map with a single key")},
      {3, rejected(frame + "invalid type: integer `3`, expected string or map")},
      {true, rejected(frame + "invalid type: boolean `true`, expected string or map")},
      {json::array(), rejected(frame + "invalid type: sequence, expected string or map")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("permission_guidance", {{"permission", c.permission}}), c.answer) << c.permission.dump();
  const auto missing = call("check_permission");
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("invalid args `permission` for command `check_permission`: "))
      << missing.dump();
  EXPECT_EQ(call("camera_permission"), json({{"type", "unhandled"}}));
}

TEST_F(PermissionsTest, GuidanceAndTheCommandsThatDoNothingNeedNoProvider) {
  for (const auto& name : kNames) {
    const json guidance = name == "accessibility" ? json{{"assisted", true}, {"paneTitle", "Accessibility"}}
                                                  : json{{"assisted", false}, {"paneTitle", nullptr}};
    EXPECT_EQ(call("permission_guidance", {{"permission", name}}), resolved(guidance)) << name;
    EXPECT_EQ(call("reset_permission", {{"permission", name}}), resolved(nullptr)) << name;
    EXPECT_EQ(call("open_permission", {{"permission", name}}), resolved(nullptr)) << name;
  }
  EXPECT_EQ(call("close_permission_assistant"), resolved(nullptr));
  for (const auto& name : kUntouched) {
    EXPECT_EQ(check(name), resolved("denied")) << name;
    EXPECT_EQ(request(name), resolved(nullptr)) << name;
  }
  for (const std::string name : {"microphone", "systemAudio"}) {
    EXPECT_EQ(check(name), rejected("audio provider not configured")) << name;
    EXPECT_EQ(request(name), rejected("audio provider not configured")) << name;
  }
}

TEST_F(PermissionsTest, TrialCapturesDecideTheStatusAndTheRequest) {
  provide();
  EXPECT_EQ(check("microphone"), resolved("authorized"));
  EXPECT_EQ(check("systemAudio"), resolved("authorized"));
  EXPECT_EQ(request("microphone"), resolved(nullptr));
  EXPECT_EQ(request("systemAudio"), resolved(nullptr));
  EXPECT_EQ(provider->take_log(),
            (std::vector<std::string>{"mic", "speaker", "mic", "silence on", "speaker", "silence off"}));

  provider->mic = std::unexpected("no input device found");
  provider->speaker = std::unexpected("system audio capture initialization failed: Connection refused");
  EXPECT_EQ(check("microphone"), resolved("denied"));
  EXPECT_EQ(check("systemAudio"), resolved("denied"));
  EXPECT_EQ(request("microphone"), rejected("no input device found"));
  EXPECT_EQ(request("systemAudio"), rejected("system audio capture initialization failed: Connection refused"));
  EXPECT_EQ(provider->take_log(),
            (std::vector<std::string>{"mic", "speaker", "mic", "silence on", "speaker", "silence off"}));
  for (const auto& name : kUntouched) EXPECT_EQ(check(name), resolved("denied"));
  EXPECT_TRUE(provider->take_log().empty());
}

TEST_F(PermissionsTest, ProbesRunOneAtATimeAndAWaitingCheckSharesTheRunningOne) {
  provide();
  provider->hold = true;
  auto first = std::async(std::launch::async, [&] { return check("microphone"); });
  provider->wait_for_log(1);
  auto second = std::async(std::launch::async, [&] { return check("microphone"); });
  auto speaker = std::async(std::launch::async, [&] { return check("systemAudio"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both reach the queue behind the held probe
  provider->release();
  EXPECT_EQ(first.get(), resolved("authorized"));
  EXPECT_EQ(second.get(), resolved("authorized"));
  EXPECT_EQ(speaker.get(), resolved("authorized"));
  EXPECT_EQ(provider->take_log(), (std::vector<std::string>{"mic", "speaker"}));
  EXPECT_EQ(provider->most_running, 1);

  // Once the probe has answered, the next check probes again.
  EXPECT_EQ(check("microphone"), resolved("authorized"));
  EXPECT_EQ(provider->take_log(), std::vector<std::string>{"mic"});
}

TEST_F(PermissionsTest, OnboardingResetsSixPermissionsInOrder) {
  EXPECT_EQ(kOnboardingResets, (std::array{Permission::microphone, Permission::system_audio, Permission::screen_recording,
                                           Permission::accessibility, Permission::calendar, Permission::reminders}));
  provide();
  app.runtime.block_on(reset_for_onboarding(app.handle()));
  EXPECT_TRUE(provider->take_log().empty());  // a reset touches no device
}

}  // namespace
