// Media pausing against fake MPRIS players on a private bus: one that pauses, one that never answers.
#include "transcription-plugin/media_pause.hpp"

#include <base/log.hpp>
#include <test-support/private_bus.hpp>
#include <test-support/temp_dir.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace transcription_plugin {
namespace {

using namespace std::chrono_literals;

// Players on one connection of the shared fake; the destination tells them apart. "stuck" never answers.
class FakePlayers {
 public:
  explicit FakePlayers(const std::string& address) : service_(address) {
    service_.add_object(
        "/org/mpris/MediaPlayer2",
        "<node><interface name='org.mpris.MediaPlayer2.Player'><method name='Pause'/></interface></node>",
        [this](const test_support::BusCall& call) {
          if (call.method != "Pause") return;
          if (call.destination == "org.mpris.MediaPlayer2.stuck") {
            held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(call.invocation)));
            return;
          }
          ++pauses_;
          g_dbus_method_invocation_return_value(call.invocation, nullptr);
        });
    for (const char* name : {"org.mpris.MediaPlayer2.good", "org.mpris.MediaPlayer2.stuck", "org.example.other"})
      service_.own_name(name);
  }
  ~FakePlayers() {
    service_.run([this] {
      for (auto* invocation : held_) g_object_unref(invocation);
    });
  }
  int pauses() const { return pauses_; }

 private:
  std::atomic<int> pauses_ = 0;
  std::vector<GDBusMethodInvocation*> held_;  // the service's thread only
  test_support::FakeBusService service_;
};

TEST(MediaPauseTest, PausesEveryPlayerAndGivesUpOnAStuckOne) {
  test_support::PrivateBus bus;
  FakePlayers players(bus.address());
  auto log = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(log);
  pause_media_players(bus.address(), 200ms);
  base::log::set_subscriber(previous);
  // The unique name of the players' connection is not a player, nor is org.example.other; the good
  // player answers once per name it owns under the prefix.
  EXPECT_EQ(players.pauses(), 1);
  int failed = 0;
  for (const auto& event : log->events())
    if (event.name == "media_pause_session_failed") ++failed;
  EXPECT_EQ(failed, 1);
  EXPECT_FALSE(log->contains("media_pause_failed"));
}

TEST(MediaPauseTest, NoBusIsLogged) {
  auto log = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(log);
  pause_media_players("unix:path=/nonexistent/brevanto-bus", 200ms);
  base::log::set_subscriber(previous);
  EXPECT_TRUE(log->contains("media_pause_failed"));
}

}  // namespace
}  // namespace transcription_plugin
