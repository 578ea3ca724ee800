#pragma once
// The "overlay" plugin: each window's front end declares and withdraws named rectangles ("fake
// windows") inside it. They are stored per calling window's label (supplied by the bridge) and name,
// as given; nothing in the system reads them back.
//
// Commands: set_fake_window_bounds {name, bounds} and remove_fake_window {name}; both answer null.
#include <async/rw_lock.hpp>
#include <host/permissions.hpp>
#include <host/plugin.hpp>
#include <host/types.hpp>
#include <json/schema.hpp>

#include <memory>
#include <string>
#include <unordered_map>

namespace overlay_plugin {

struct OverlayBound {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const OverlayBound&, const OverlayBound&) = default;
};

constexpr auto json_schema(json::tag<OverlayBound>) {
  return json::record<OverlayBound>("OverlayBound", json::field("x", &OverlayBound::x), json::field("y", &OverlayBound::y),
                                    json::field("width", &OverlayBound::width),
                                    json::field("height", &OverlayBound::height));
}

// window label -> fake-window name -> rectangle; a window's entry exists while it holds a rectangle.
using BoundsByWindow = std::unordered_map<std::string, std::unordered_map<std::string, OverlayBound>>;

// The plugin's managed state: a shared handle to the map behind an async read-write lock.
class FakeWindowBounds {
 public:
  async::Task<void> set(std::string label, std::string name, OverlayBound bounds) const;
  async::Task<void> remove(std::string label, std::string name) const;
  // A copy of the map, for tests.
  async::Task<BoundsByWindow> snapshot() const;

 private:
  struct State {
    async::RwLock lock;
    BoundsByWindow windows;  // guarded by lock
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

host::Plugin overlay_plugin_init();

// Declares the two commands' allow/deny pairs and allows them in every window.
void grant_every_window(host::PermissionTables& tables);

}  // namespace overlay_plugin

template <>
struct host::Describe<overlay_plugin::OverlayBound> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    const auto f64 = host::TypeDesc::of(host::TypeDesc::Kind::f64);
    return types.add({"OverlayBound", host::Record{{{"x", f64}, {"y", f64}, {"width", f64}, {"height", f64}}}, ""});
  }
};
