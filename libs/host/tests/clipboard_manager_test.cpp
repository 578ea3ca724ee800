// The stock "clipboard-manager" plugin on the headless backend, whose virtual desktop keeps the text.
#include "host/stock.hpp"
#include "host/testing/bridge_answers.hpp"
#include "host/testing/headless_app.hpp"
#include "host/testing/virtual_desktop.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

using nlohmann::json;
using testing::HeadlessApp;
using testing::rejected;
using testing::resolved;

TEST(ClipboardManagerPlugin, WritesAndReadsTheDesktopsClipboardText) {
  const auto plugin = stock::clipboard_manager_plugin();
  HeadlessApp app([](Builder& builder) { builder.plugin(stock::clipboard_manager_plugin()); });

  EXPECT_EQ(resolved(app.call(plugin, "read_text", json::object())), nullptr);  // nothing copied yet
  const std::string text = "Grüße, the last dictation 👋\nsecond line";
  EXPECT_EQ(resolved(app.call(plugin, "write_text", {{"text", text}})), nullptr);
  EXPECT_EQ(virtual_desktop(app.handle().backend())->read_clipboard_text().value(), std::optional<std::string>(text));
  EXPECT_EQ(resolved(app.call(plugin, "read_text", json::object())), text);
  EXPECT_EQ(resolved(app.call(plugin, "write_text", {{"text", ""}})), nullptr);
  EXPECT_EQ(resolved(app.call(plugin, "read_text", json::object())), "");
}

TEST(ClipboardManagerPlugin, RefusesAWriteWithoutText) {
  const auto plugin = stock::clipboard_manager_plugin();
  HeadlessApp app([](Builder& builder) { builder.plugin(stock::clipboard_manager_plugin()); });
  EXPECT_TRUE(rejected(app.call(plugin, "write_text", {{"text", 5}})).starts_with("invalid args `text` for command `write_text`"));
  EXPECT_TRUE(rejected(app.call(plugin, "write_text", json::object())).starts_with("invalid args `text` for command `write_text`"));
}

}  // namespace
}  // namespace host
