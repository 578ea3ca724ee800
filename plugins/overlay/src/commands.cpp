#include "commands.hpp"

#include <host/call.hpp>

namespace overlay_plugin {

host::CommandTable commands() {
  host::CommandTable table;
  table
      .add("set_fake_window_bounds", {"name", "bounds"},
           [](const host::Call& call, std::string name, OverlayBound bounds) -> host::Task<void> {
             const auto state = call.app.state<FakeWindowBounds>();
             std::string label = call.window_label();  // named: no temporary in the awaited call
             co_await state.set(std::move(label), std::move(name), bounds);
           })
      .add("remove_fake_window", {"name"}, [](const host::Call& call, std::string name) -> host::Task<void> {
        const auto state = call.app.state<FakeWindowBounds>();
        std::string label = call.window_label();
        co_await state.remove(std::move(label), std::move(name));
      });
  return table;
}

}  // namespace overlay_plugin
