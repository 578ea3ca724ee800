// Media pausing against fake MPRIS players on a private bus: one that pauses, one that never answers.
#include "transcription-plugin/media_pause.hpp"

#include <base/log.hpp>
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

// A dbus-daemon of our own, on a socket in a temporary directory; killed by its pid at the end.
class PrivateBus {
 public:
  PrivateBus() {
    address_ = "unix:path=" + (dir_.path() / "bus").string();
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ready[1], STDOUT_FILENO);
      ::close(ready[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
               ("--address=" + address_).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    // The daemon prints its address once it accepts connections.
    char c = 0;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') {
    }
    ::close(ready[0]);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  test_support::TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// Players served from their own thread and main context.
class FakePlayers {
 public:
  explicit FakePlayers(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::atomic<bool> ready = false;
    thread_ = std::thread([this, address, &ready] {
      g_main_context_push_thread_default(context_);
      auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      connection_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
      info_ = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.mpris.MediaPlayer2.Player'><method name='Pause'/></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable{&FakePlayers::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/mpris/MediaPlayer2", info_->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      for (const char* name : {"org.mpris.MediaPlayer2.good", "org.mpris.MediaPlayer2.stuck", "org.example.other"}) {
        g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                    -1, nullptr, nullptr);
      }
      ready = true;
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    while (!ready) std::this_thread::sleep_for(1ms);
  }
  ~FakePlayers() {
    g_main_loop_quit(loop_);
    thread_.join();
    for (auto* invocation : held_) g_object_unref(invocation);
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  int pauses() const { return pauses_; }

 private:
  // Every player shares the connection; the destination tells them apart. "stuck" never answers.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FakePlayers*>(self_pointer);
    const std::string destination = g_dbus_message_get_destination(g_dbus_method_invocation_get_message(invocation));
    if (std::string_view(method) != "Pause") return;
    if (destination == "org.mpris.MediaPlayer2.stuck") {
      self->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
      return;
    }
    ++self->pauses_;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::thread thread_;
  std::atomic<int> pauses_ = 0;
  std::vector<GDBusMethodInvocation*> held_;
};

TEST(MediaPauseTest, PausesEveryPlayerAndGivesUpOnAStuckOne) {
  PrivateBus bus;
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
