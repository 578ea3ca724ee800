#pragma once
// An AT-SPI accessibility bus for tests: at-spi2-core's at-spi-bus-launcher --launch-immediately on a
// PrivateBus, ready once it owns org.a11y.Bus there; stopped by its pid when dropped. Applications and
// clients started with DBUS_SESSION_BUS_ADDRESS set to the private bus find the accessibility bus
// through it (the desktop's own is never touched).
//
//   test_support::PrivateBus bus;
//   test_support::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
//   test_support::AccessibilityBus a11y(bus);
#include "test-support/private_bus.hpp"

#include <string>

namespace test_support {

class AccessibilityBus {
 public:
  explicit AccessibilityBus(const PrivateBus& bus);

 private:
  ChildProcess launcher_;
};

}  // namespace test_support
