#include <shortcut-plugin/events.hpp>

#include <host/args.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

namespace {

using namespace shortcut_plugin;
using host::stock::Shortcut;
using host::stock::ShortcutState;

// Reads an argument from its JSON text as the bridge does (members in order, repeats kept).
template <class T>
std::expected<T, std::string> read(std::string_view text) {
  auto content = json::content_from_text(text);
  if (!content) throw std::runtime_error(content.error().message);
  return host::read_arg_value<T>(*content);
}

const std::string kUnknownShift =
    "unknown variant `Shift`, expected one of `command`, `rightcommand`, `option`, `shift`, `control`, `fn`";

TEST(ShortcutRecords, HotKeyReader) {
  struct Case {
    std::string text;
    std::expected<HotKey, std::string> expected;
  };
  using M = Modifier;
  const std::vector<Case> cases = {
      {R"({"modifiers":[]})", HotKey{std::nullopt, {}}},
      {R"({"key":null,"modifiers":["shift","shift"]})", HotKey{std::nullopt, {M::shift, M::shift}}},
      {R"({"key":65535,"modifiers":[],"other":{"any":[1]}})", HotKey{65535, {}}},
      {R"([null,["option"]])", HotKey{std::nullopt, {M::option}}},
      {R"({"modifiers":[{"shift":null}]})", HotKey{std::nullopt, {M::shift}}},
      {R"({"key":65536,"modifiers":[]})", std::unexpected("invalid value: integer `65536`, expected u16")},
      {R"({"key":-1,"modifiers":[]})", std::unexpected("invalid value: integer `-1`, expected u16")},
      {R"({"key":1.5,"modifiers":[]})", std::unexpected("invalid type: floating point `1.5`, expected u16")},
      {R"({"key":1})", std::unexpected("missing field `modifiers`")},
      {R"({"key":1,"key":2,"modifiers":[]})", std::unexpected("duplicate field `key`")},
      {R"([])", std::unexpected("invalid length 0, expected struct HotKey with 2 elements")},
      {R"([7])", std::unexpected("invalid length 1, expected struct HotKey with 2 elements")},
      {R"([7,["fn"],1])", std::unexpected("invalid length 3, expected fewer elements in array")},
      {R"(null)", std::unexpected("invalid type: null, expected struct HotKey")},
      {R"({"modifiers":{}})", std::unexpected("invalid type: map, expected a sequence")},
      {R"({"modifiers":["Shift"]})", std::unexpected(kUnknownShift)},
      {R"({"modifiers":[" shift"]})",
       std::unexpected("unknown variant ` shift`, expected one of `command`, `rightcommand`, `option`, `shift`, "
                       "`control`, `fn`")},
      {R"({"modifiers":[{"shift":null,"fn":null}]})",
       std::unexpected("invalid value: map, expected map with a single key")},
      {R"({"modifiers":[3]})", std::unexpected("invalid type: integer `3`, expected string or map")},
  };
  for (const auto& c : cases) EXPECT_EQ(read<HotKey>(c.text), c.expected) << c.text;
}

TEST(ShortcutRecords, OptionsReader) {
  struct Case {
    std::string text;
    std::expected<Options, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"{}", Options{false, true, 150}},
      {"[]", Options{false, true, 150}},
      {"[true]", Options{true, true, 150}},
      {"[false,false,0]", Options{false, false, 0}},
      {R"({"minimumKeyTimeMs":18446744073709551615})", Options{false, true, 18446744073709551615ull}},
      {"[false,false,0,1]", std::unexpected("invalid length 4, expected fewer elements in array")},
      {R"({"useDoubleTapOnly":null})", std::unexpected("invalid type: null, expected a boolean")},
      {R"({"minimumKeyTimeMs":-5})", std::unexpected("invalid value: integer `-5`, expected u64")},
      {R"({"doubleTapLockEnabled":true,"doubleTapLockEnabled":false})",
       std::unexpected("duplicate field `doubleTapLockEnabled`")},
      {"null", std::unexpected("invalid type: null, expected struct Options")},
  };
  for (const auto& c : cases) EXPECT_EQ(read<Options>(c.text), c.expected) << c.text;
}

TEST(ShortcutRecords, EventsAreWrittenWithTheirTypeOnly) {
  EXPECT_EQ(json::to_text(ShortcutEvent{ShortcutEvent::Type::pressed}), R"({"type":"pressed"})");
  EXPECT_EQ(json::to_text(ShortcutEvent{ShortcutEvent::Type::released}), R"({"type":"released"})");
  EXPECT_EQ(json::to_text(ShortcutEvent{ShortcutEvent::Type::cancelled}), R"({"type":"cancelled"})");
  EXPECT_EQ(json::to_text(ShortcutEvent{ShortcutEvent::Type::discarded}), R"({"type":"discarded"})");
  EXPECT_EQ(shortcut_event.name, "plugin:shortcut:shortcut-event");
}

// Records what a handler sends; safe from several threads.
struct Sent {
  std::mutex mutex;
  std::vector<ShortcutEvent::Type> types;
  Send sink() {
    return [this](const host::AppHandle&, ShortcutEvent event) {
      std::lock_guard lock(mutex);
      types.push_back(event.type);
    };
  }
};

host::AppHandle no_app() { return host::AppHandle(nullptr); }

TEST(ShortcutHandlers, DictationHandlerSendsOnlyChangesOfTheHeldState) {
  using T = ShortcutEvent::Type;
  using S = ShortcutState;
  struct Case {
    std::vector<S> states;
    std::vector<T> sent;
  };
  const std::vector<Case> cases = {
      {{S::pressed, S::pressed, S::released, S::released}, {T::pressed, T::released}},
      {{S::released, S::pressed}, {T::pressed}},
      {{S::pressed, S::released, S::pressed}, {T::pressed, T::released, T::pressed}},
  };
  for (const auto& c : cases) {
    Sent sent;
    auto handler = make_dictation_handler(sent.sink());
    for (auto state : c.states) handler(no_app(), Shortcut{}, state);
    EXPECT_EQ(sent.types, c.sent);
  }
}

TEST(ShortcutHandlers, TwoRacingPressesSendOnePressed) {
  for (int round = 0; round < 200; ++round) {
    Sent sent;
    auto handler = make_dictation_handler(sent.sink());
    std::barrier start(2);
    auto press = [&] {
      start.arrive_and_wait();
      handler(no_app(), Shortcut{}, ShortcutState::pressed);
    };
    std::thread a(press), b(press);
    a.join();
    b.join();
    ASSERT_EQ(sent.types, std::vector{ShortcutEvent::Type::pressed}) << "round " << round;
  }
}

TEST(ShortcutHandlers, CancelHandlerSendsOnPressWhileActive) {
  auto active = std::make_shared<std::atomic<bool>>(false);
  Sent sent;
  auto handler = make_cancel_handler(active, sent.sink());
  handler(no_app(), Shortcut{}, ShortcutState::pressed);
  *active = true;
  handler(no_app(), Shortcut{}, ShortcutState::pressed);
  handler(no_app(), Shortcut{}, ShortcutState::released);
  handler(no_app(), Shortcut{}, ShortcutState::pressed);
  EXPECT_EQ(sent.types, (std::vector{ShortcutEvent::Type::cancelled, ShortcutEvent::Type::cancelled}));
}

}  // namespace
