// Insertion: the text made safe to type and the refusals on a fake desktop; then, under Xvfb on a
// private accessibility bus, typing through XTest into the GTK fixture window's entries.
#include "dictation-plugin/insertion.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "live_desktop.hpp"

#include <base/utf8.hpp>

#include <test-support/accessibility_bus.hpp>
#include <test-support/pulse_server.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

// Last: Xlib's macros (None, True, Bool, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef True
#undef False
#undef Status

namespace dictation {
namespace {

using namespace std::chrono_literals;
using accessibility::FocusedElement;
using accessibility::TypingFailure;

TEST(DictationText, OnlySafeCharactersAreTyped) {
  struct Case {
    const char* text;
    std::u32string typed;
  };
  const Case cases[] = {
      {"Grüße 👋", U"Grüße 👋"},
      {"one\r\ntwo\tthree\n", U"one\ntwo\tthree\n"},
      {"\x1b[31mred\x7f\r", U"[31mred"},
      {"bell\x07 back\x08", U"bell back"},
      {"bad \xff byte", U"bad \uFFFD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(typeable_text(c.text), c.typed) << c.text;

  EXPECT_TRUE(check_dictation_text(std::string(kMaxDictationTextBytes, 'a')));
  EXPECT_EQ(check_dictation_text(std::string(kMaxDictationTextBytes + 1, 'a')).error(), kTextEmptyOrLong);
  EXPECT_EQ(check_dictation_text("").error(), kTextEmptyOrLong);
  EXPECT_EQ(check_dictation_text(std::string(kMaxDictationTextBytes + 1, '\0')).error(), kTextHasNul);

  EXPECT_EQ(target_identity(":1.42:/org/a11y/atspi/accessible/12"), R"([":1.42","/org/a11y/atspi/accessible/12"])");
  EXPECT_EQ(target_identity(":1.42:"), std::nullopt);
  EXPECT_EQ(target_identity("nothing"), std::nullopt);
}

// A desktop whose focus, keys and clock the test sets.
struct FakeDesktop {
  std::optional<FocusedElement> focused = FocusedElement{":1.7:/field/1", 42, "AXTextField", "Notes", true, true, true, false};
  std::chrono::milliseconds shift_held_for{0};
  bool display = true;
  bool short_insert = false;
  // Until then nothing has the focus (the shortcut's key grab held it).
  std::chrono::milliseconds focus_back_at{0};
  std::chrono::steady_clock::time_point clock{};
  std::u32string typed;

  InsertionPlatform platform() {
    return InsertionPlatform{
        [this]() -> std::expected<std::optional<FocusedElement>, std::string> {
          if (clock.time_since_epoch() < focus_back_at) return std::optional<FocusedElement>{};
          return focused;
        },
        [this]() -> std::expected<bool, TypingFailure> {
          if (!display) return std::unexpected(TypingFailure::not_supported);
          return clock.time_since_epoch() < shift_held_for;
        },
        [this](std::u32string_view text) -> std::expected<void, TypingFailure> {
          if (short_insert) return std::unexpected(TypingFailure::incomplete);
          typed += text;
          return {};
        },
        [this] { return clock; },
        [this](std::chrono::milliseconds d) { clock += d; },
    };
  }
};

TEST(DictationInsertion, RefusalsOnAFakeDesktop) {
  const std::string target = R"([":1.7","/field/1"])";
  struct Case {
    const char* name;
    std::function<void(FakeDesktop&)> arrange;
    std::string_view capture_error;  // empty: the capture gives `target`
    std::string_view insert_error;   // empty: typed
  };
  const std::vector<Case> cases = {
      {"an editable entry", [](FakeDesktop&) {}, "", ""},
      {"shortcut let go within 2 s", [](FakeDesktop& d) { d.shift_held_for = 1500ms; }, "", ""},
      {"shortcut held 2 s", [](FakeDesktop& d) { d.shift_held_for = 5s; }, "", kReleaseShortcut},
      {"password field", [](FakeDesktop& d) { d.focused->password = true; d.focused->role = "AXSecureTextField"; },
       kPasswordField, kPasswordField},
      {"a button", [](FakeDesktop& d) { d.focused->role = "AXButton"; }, kFocusEditableField, kFocusEditableField},
      {"disabled", [](FakeDesktop& d) { d.focused->enabled = false; }, kFocusEditableField, kFocusEditableField},
      {"read-only", [](FakeDesktop& d) { d.focused->editable = false; }, kFocusEditableField, kFocusEditableField},
      {"nothing focused", [](FakeDesktop& d) { d.focused.reset(); }, kFocusEditableField, kFocusEditableField},
      {"another field", [](FakeDesktop& d) { d.focused->identity = ":1.7:/field/2"; }, "", kFieldChanged},
      {"no identity", [](FakeDesktop& d) { d.focused->identity = ""; }, kNoIdentity, kNoIdentity},
      {"the X server took part", [](FakeDesktop& d) { d.short_insert = true; }, "", kShortInsert},
      {"no X display", [](FakeDesktop& d) { d.display = false; }, kNotSupported, kNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    c.arrange(desktop);
    auto captured = capture_focus_target(desktop.platform());
    if (c.capture_error.empty()) {
      EXPECT_EQ(captured, (std::expected<std::string, std::string>(c.name == std::string("another field") ? R"([":1.7","/field/2"])" : target)));
    } else {
      EXPECT_EQ(captured.error(), c.capture_error);
    }
    auto inserted = insert_into_target(desktop.platform(), target, "hi\x1b");
    if (c.insert_error.empty()) {
      EXPECT_TRUE(inserted) << inserted.error();
      EXPECT_EQ(desktop.typed, U"hi");
    } else {
      EXPECT_EQ(inserted.error(), c.insert_error);
      EXPECT_EQ(desktop.typed, U"");
    }
  }
}

// One private accessibility bus for the whole binary (the AT-SPI client keeps the first it reaches).
LiveDesktop& live_desktop() {
  static LiveDesktop desktop(MEETING_WINDOW);
  return desktop;
}

std::size_t spare_keycode_count() {
  Display* display = XOpenDisplay(nullptr);
  const std::size_t count = display ? accessibility::spare_keycodes(display).size() : 0;
  if (display) XCloseDisplay(display);
  return count;
}

// `count` distinct code points from `first` on, in UTF-8.
std::string distinct_characters(char32_t first, int count) {
  std::string text;
  for (char32_t code = first; code < first + static_cast<char32_t>(count); ++code) base::append_utf8(text, code);
  return text;
}

TEST(DictationInsertion, WaitsForTheFieldToHaveTheFocusBackWithinTheReleaseWait) {
  for (const auto& [back_at, typed] : {std::pair{300ms, true}, std::pair{2500ms, false}}) {
    FakeDesktop desktop;
    const auto target = capture_focus_target(desktop.platform());
    ASSERT_TRUE(target);
    desktop.focus_back_at = back_at;
    const auto inserted = insert_into_target(desktop.platform(), *target, "hello");
    EXPECT_EQ(inserted.has_value(), typed) << back_at.count();
    if (!typed) {
      EXPECT_EQ(inserted.error(), kFocusEditableField);
    }
    EXPECT_EQ(desktop.typed, typed ? U"hello" : U"");
  }
}

TEST(DictationInsertionLive, TypesIntoTheCapturedEntryOnly) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (the xvfb-run test runs it)";
  LiveDesktop& desktop = live_desktop();
  const auto system = InsertionPlatform::system();

  const auto notes = desktop.open({"--title", "Notes", "--entry", "Notes"});
  auto target = capture_when("Notes", system);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->front(), '[');
  ASSERT_TRUE(insert_into_target(system, *target, "Grüße, 👋 é\tok\r\x1b[1m!"));
  // ESC and CR never reach the field. Tab goes as its Unicode keysym, not the Tab key: the focus stays
  // (the rest lands in the same entry), and a one-line GTK entry takes no tab character from a keysym.
  EXPECT_TRUE(eventually([&] { return read_texts(notes) == "Grüße, 👋 éok[1m!\n"; })) << read_texts(notes);

  // Refused fields.
  desktop.open({"--title", "Login", "--password", "PIN"});
  EXPECT_EQ(capture_when("PIN", system).error(), kPasswordField);
  desktop.open({"--title", "Log", "--readonly", "Log"});
  EXPECT_EQ(capture_when("Log", system).error(), kFocusEditableField);

  // The focus moved to another window's entry: nothing typed anywhere.
  const auto other = desktop.open({"--title", "Other", "--entry", "Other"});
  ASSERT_TRUE(capture_when("Other", system));
  EXPECT_EQ(insert_into_target(system, *target, "lost").error(), kFieldChanged);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_texts(notes), "Grüße, 👋 éok[1m!\n");
  EXPECT_EQ(read_texts(other), "\n");

  // A modifier held down (through XTest) past the 2 s wait, on a clock that moves with each poll.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  XTestFakeKeyEvent(display, shift, 1, CurrentTime);
  XSync(display, 0);
  EXPECT_EQ(accessibility::modifier_held(), true);
  auto held = system;
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  held.now = [clock] { return *clock; };
  held.sleep = [clock](std::chrono::milliseconds d) { *clock += d; };
  auto other_target = capture_focus_target(system);
  ASSERT_TRUE(other_target);
  EXPECT_EQ(insert_into_target(held, *other_target, "x").error(), kReleaseShortcut);
  XTestFakeKeyEvent(display, shift, 0, CurrentTime);
  XSync(display, 0);
  XCloseDisplay(display);
  EXPECT_EQ(accessibility::modifier_held(), false);
  // Line feed as its Unicode keysym, never Return (which would activate the entry): the one-line
  // entry keeps the text on both sides of it.
  ASSERT_TRUE(insert_into_target(system, *other_target, "line one\nline two"));
  EXPECT_TRUE(eventually([&] { return read_texts(other) == "line oneline two\n"; })) << read_texts(other);
}

// Far more distinct characters than spare keycodes, so every keycode is bound again several times, into
// a window that is slow to read its keys (they are sent faster than it handles them); and, into a window
// that answers no ping (typing goes on fixed waits then), as many as there are spare keycodes, twice
// (the fixed waits are a guess, so this test does not lean on them). The entry holds exactly the text,
// and every keycode is spare again once insert_text returns.
TEST(DictationInsertionLive, KeycodesBoundAgainOnlyOnceTheWindowReadTheirKeys) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (the xvfb-run test runs it)";
  LiveDesktop& desktop = live_desktop();
  const auto system = InsertionPlatform::system();
  const std::size_t spare = spare_keycode_count();
  ASSERT_GT(spare, 0u);
  struct Case {
    const char* title;
    std::vector<std::string> options;
    std::string text;
  };
  const Case cases[] = {
      // Latin Extended-A, then Greek and an emoji the last keycodes reuse.
      {"Busy", {"--key-delay", "1"}, distinct_characters(0x100, 120) + distinct_characters(0x391, 17) + "👋Āā"},
      {"Quiet", {"--no-ping", "1"}, distinct_characters(0x410, static_cast<int>(spare)) + distinct_characters(0x410, static_cast<int>(spare))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> args = {"--title", c.title, "--entry", c.title};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto texts = desktop.open(args);
    auto target = capture_when(c.title, system);
    ASSERT_TRUE(target) << target.error();
    ASSERT_TRUE(insert_into_target(system, *target, c.text));
    EXPECT_EQ(spare_keycode_count(), spare);
    EXPECT_TRUE(eventually([&] { return read_texts(texts) == c.text + "\n"; })) << read_texts(texts);
  }
}

TEST(DictationInsertionLive, NoDisplayIsNotSupported) {
  {
    test_support::ScopedEnv env;
    env.set("DISPLAY", ":987654");
    EXPECT_EQ(accessibility::type_text(U"x"), std::unexpected(TypingFailure::not_supported));
  }
  test_support::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_EQ(accessibility::modifier_held(), std::unexpected(TypingFailure::not_supported));
  EXPECT_TRUE(accessibility::x_typing_unavailable());
}

}  // namespace
}  // namespace dictation
