#include "pulse/connection.hpp"

#include <unistd.h>

#include <test-support/pulse_server.hpp>
#include <test-support/scoped_env.hpp>

#include <gtest/gtest.h>

namespace pulse {
namespace {

TEST(PulseConnection, ListsSinksSourcesAndSwitchesDefaults) {
  test_support::PulseServer server;
  server.add_null_sink("second", "Second");
  auto connection = Connection::open("brevanto-test");
  ASSERT_TRUE(connection) << connection.error();
  auto& pulse = **connection;
  auto sinks = pulse.sinks();
  ASSERT_TRUE(sinks) << sinks.error();
  ASSERT_EQ(sinks->size(), 2u);
  EXPECT_EQ((*sinks)[0].name, "speakers");
  EXPECT_EQ((*sinks)[0].description, "Speakers");
  EXPECT_EQ((*sinks)[0].monitor_source, "speakers.monitor");
  EXPECT_EQ((*sinks)[0].driver, "module-null-sink.c");
  ASSERT_TRUE((*sinks)[0].volume);
  EXPECT_FLOAT_EQ(*(*sinks)[0].volume, 1.0f);
  auto sources = pulse.sources();
  ASSERT_TRUE(sources);
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_TRUE((*sources)[0].is_monitor);
  ASSERT_TRUE(pulse.set_default_sink("second"));
  EXPECT_EQ(pulse.server_info()->default_sink, "second");
  auto refused = pulse.set_default_sink("no-such-sink");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such entity");
}

TEST(PulseConnection, ConnectingWithoutAServerFailsWithItsText) {
  test_support::TempDir dir;
  test_support::ScopedEnv env;
  env.set("PULSE_SERVER", "unix:" + (dir.path() / "none").string());
  auto connection = Connection::open("brevanto-test", Duration(2000));
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "Connection refused");
}

}  // namespace
}  // namespace pulse
