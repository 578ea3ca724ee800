// Global shortcuts: the accelerator parser, and key grabs under an X server with keys pressed through
// XTest. The X tests skip without DISPLAY; CTest runs them under xvfb-run.
#include "fixture.hpp"
#include "host/global_shortcut.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host::stock {
namespace {

using testing::TestApp;

// --- parser ----------------------------------------------------------------------------------------

std::string unknown_key(const std::string& token) {
  return "Couldn't recognize \"" + token +
         "\" as a valid key for hotkey, if you feel like it should be, please report this to " BREVANTO_KEY_REPORT_URL;
}

std::string invalid_format(const std::string& text) {
  return "Invalid hotkey format: \"" + text +
         "\", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";
}

TEST(ParseShortcut, ReadsModifiersThenOneKeyIgnoringCaseAndBlanks) {
  const Modifiers control_shift = Modifiers::control | Modifiers::shift;
  const struct {
    const char* text;
    Shortcut expected;
  } cases[] = {
      {"CommandOrControl+Shift+Space", {control_shift, Key::Space}},
      {"Alt+Space", {Modifiers::alt, Key::Space}},
      {"Escape", {Modifiers::none, Key::Escape}},
      {"esc", {Modifiers::none, Key::Escape}},
      {" ctrl +  SHIFT+k ", {control_shift, Key::KeyK}},
      {"Cmd+1", {Modifiers::super, Key::Digit1}},
      {"super+digit1", {Modifiers::super, Key::Digit1}},
      {"Option+F24", {Modifiers::alt, Key::F24}},
      {"CmdOrCtrl+Ctrl+Up", {Modifiers::control, Key::ArrowUp}},
      {"Shift+/", {Modifiers::shift, Key::Slash}},
      {"Control+numpadadd", {Modifiers::control, Key::NumpadAdd}},
      {"MediaPlayPause", {Modifiers::none, Key::MediaPlayPause}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ParseShortcut, RefusesMalformedTextsWithTheirMessages) {
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"", unknown_key("")},
      {"Ctrl", unknown_key("Ctrl")},  // a single token is a key
      {" K", unknown_key(" K")},      // blanks count only around the tokens of a longer text
      {"Ctrl+Hyper+K", unknown_key("Hyper")},
      {"Ctrl+CapsLock", unknown_key("CapsLock")},
      {"Ctrl+Shift", invalid_format("Ctrl+Shift")},
      {"K+Ctrl", invalid_format("K+Ctrl")},
      {"Ctrl+K+L", invalid_format("Ctrl+K+L")},
      {"Ctrl++K", "Found empty token while parsing hotkey: Ctrl++K"},
      {"Ctrl+ +K", "Found empty token while parsing hotkey: Ctrl+ +K"},
      {"Ctrl+K+", "Found empty token while parsing hotkey: Ctrl+K+"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_FALSE(parsed) << '"' << c.text << '"';
    EXPECT_EQ(parsed.error().to_string(), c.error) << '"' << c.text << '"';
  }
}

TEST(ParseShortcut, ReadsBackEveryKeyAndModifierItWrites) {
  EXPECT_EQ(to_string({Modifiers::shift | Modifiers::control, Key::Space}), "Control+Shift+Space");
  const Modifiers all = Modifiers::alt | Modifiers::control | Modifiers::shift | Modifiers::super;
  for (int k = 0; k <= static_cast<int>(Key::MediaTrackPrevious); ++k) {
    const Shortcut shortcut{all, static_cast<Key>(k)};
    auto parsed = parse_shortcut(to_string(shortcut));
    ASSERT_TRUE(parsed) << to_string(shortcut);
    EXPECT_EQ(*parsed, shortcut) << to_string(shortcut);
  }
}

// --- creating the facility -------------------------------------------------------------------------

// Sets an environment variable (nullptr: unsets it) for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GlobalShortcutPlugin, IsNotCreatedWithoutAnX11Display) {
  const struct {
    const char* display;
    const char* wayland;
    const char* error;
  } cases[] = {
      {nullptr, "wayland-0", "no X11 display for global shortcuts"},
      {"", nullptr, "no X11 display for global shortcuts"},
      {":0", "wayland-0", "global shortcuts are not available in a Wayland session"},
      {":4242", nullptr, "cannot open the X11 display \":4242\" for global shortcuts"},
  };
  for (const auto& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    auto plugin = global_shortcut_plugin();
    ASSERT_FALSE(plugin) << c.error;
    EXPECT_EQ(plugin.error().to_string(), c.error);
  }
}

// --- under an X server -----------------------------------------------------------------------------

// Another X client: presses keys through XTest and grabs keys of its own.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }

  void tap(const std::vector<KeySym>& modifiers, KeySym key) {
    for (KeySym modifier : modifiers) press(modifier, true);
    press(key, true);
    press(key, false);
    for (KeySym modifier : modifiers) press(modifier, false);
    XSync(display_, False);
  }
  void press(KeySym key, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), down ? True : False, CurrentTime);
  }
  void sync() { XSync(display_, False); }

  // Grabs `key` with `modifiers` on the root window; false when the server refuses.
  bool grab(KeySym key, unsigned int modifiers) {
    return checked([&] {
      XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_), False,
               GrabModeAsync, GrabModeAsync);
    });
  }
  void ungrab(KeySym key, unsigned int modifiers) {
    XUngrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_));
    XSync(display_, False);
  }

 private:
  static inline int error_ = Success;
  static int record(Display*, XErrorEvent* event) {
    error_ = event->error_code;
    return 0;
  }
  template <class F>
  bool checked(F&& requests) {
    XSync(display_, False);
    error_ = Success;
    auto previous = XSetErrorHandler(record);
    requests();
    XSync(display_, False);
    XSetErrorHandler(previous);
    return error_ == Success;
  }

  Display* display_;
};

// What the handlers saw, as "<shortcut> pressed|released", in order.
class Seen {
 public:
  GlobalShortcuts::Handler handler() {
    return [this](AppHandle app, const Shortcut& shortcut, ShortcutState state) {
      std::lock_guard lock(mutex_);
      apps_.insert(&app.core());
      lines_.push_back(to_string(shortcut) + (state == ShortcutState::pressed ? " pressed" : " released"));
      arrived_.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, testing::kPatience, [&] { return lines_.size() >= count; });
    return lines_;
  }
  std::set<const AppCore*> apps() {
    std::lock_guard lock(mutex_);
    return apps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  std::set<const AppCore*> apps_;  // the applications handed to the handlers
};

Builder with_global_shortcuts() {
  auto plugin = global_shortcut_plugin();
  if (!plugin) throw std::runtime_error(plugin.error().to_string());
  Builder builder;
  builder.plugin(std::move(*plugin));
  return builder;
}

Shortcut parsed(const char* text) { return *parse_shortcut(text); }

class GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(keyboard);
    t.emplace(with_global_shortcuts());
    shortcuts = t->handle().try_state<GlobalShortcuts>();
    ASSERT_TRUE(shortcuts);
  }

  // One connection for the whole program: an X server resets when its last client leaves, and would
  // refuse connections for a moment between two tests.
  static inline OtherClient keyboard;
  // In this order: the service goes before the application, and the application before what its
  // handlers write to.
  Seen seen;
  std::optional<TestApp> t;
  std::shared_ptr<GlobalShortcuts> shortcuts;
};

TEST_F(GlobalShortcutsTest, AHandlerSeesPressedThenReleasedWithTheApplication) {
  const struct {
    const char* text;
    std::vector<KeySym> modifiers;
    KeySym key;
  } cases[] = {
      {"CommandOrControl+Shift+Space", {XK_Control_L, XK_Shift_L}, XK_space},
      {"Alt+F5", {XK_Alt_L}, XK_F5},
      {"Super+K", {XK_Super_L}, XK_k},
      {"Escape", {}, XK_Escape},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    ASSERT_TRUE(shortcuts->register_shortcut(parsed(c.text), seen.handler()));
    EXPECT_TRUE(shortcuts->is_registered(parsed(c.text)));
    keyboard.tap(c.modifiers, c.key);
    expected.push_back(to_string(parsed(c.text)) + " pressed");
    expected.push_back(to_string(parsed(c.text)) + " released");
  }
  EXPECT_EQ(seen.wait_for(expected.size()), expected);
  EXPECT_EQ(seen.apps(), std::set<const AppCore*>{&t->handle().core()});
}

TEST_F(GlobalShortcutsTest, LocksDoNotMatterAndTheKeyAloneEndsTheCombination) {
  ASSERT_TRUE(shortcuts->register_shortcut(parsed("Ctrl+Shift+Space"), seen.handler()));
  for (KeySym lock : {XK_Caps_Lock, XK_Num_Lock}) {
    keyboard.tap({}, lock);  // on
    keyboard.tap({XK_Control_L, XK_Shift_L}, XK_space);
    keyboard.tap({}, lock);  // off
  }
  // A modifier comes up before the key.
  keyboard.press(XK_Control_L, true);
  keyboard.press(XK_Shift_L, true);
  keyboard.press(XK_space, true);
  keyboard.press(XK_Control_L, false);
  keyboard.press(XK_space, false);
  keyboard.press(XK_Shift_L, false);
  keyboard.sync();

  const std::string pressed = "Control+Shift+Space pressed", released = "Control+Shift+Space released";
  EXPECT_EQ(seen.wait_for(6), (std::vector<std::string>{pressed, released, pressed, released, pressed, released}));
}

TEST_F(GlobalShortcutsTest, AnUnregisteredShortcutIsReleasedAndSeesNoMoreKeys) {
  const Shortcut first = parsed("Ctrl+Alt+G"), second = parsed("Ctrl+Alt+H"), marker = parsed("Ctrl+Alt+J");
  ASSERT_TRUE(shortcuts->register_shortcut(first, seen.handler()));
  ASSERT_TRUE(shortcuts->register_shortcut(second, seen.handler()));
  ASSERT_TRUE(shortcuts->register_shortcut(marker, seen.handler()));

  ASSERT_TRUE(shortcuts->unregister_shortcut(first));
  EXPECT_FALSE(shortcuts->is_registered(first));
  EXPECT_TRUE(shortcuts->is_registered(second));
  auto again = shortcuts->unregister_shortcut(first);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Control+Alt+KeyG is not registered");

  keyboard.tap({XK_Control_L, XK_Alt_L}, XK_g);
  keyboard.tap({XK_Control_L, XK_Alt_L}, XK_h);
  EXPECT_EQ(seen.wait_for(2), (std::vector<std::string>{"Control+Alt+KeyH pressed", "Control+Alt+KeyH released"}));
  // The grab is gone: another client can take the combination.
  EXPECT_TRUE(keyboard.grab(XK_g, ControlMask | Mod1Mask));
  keyboard.ungrab(XK_g, ControlMask | Mod1Mask);

  shortcuts->unregister_all();
  EXPECT_FALSE(shortcuts->is_registered(second));
  EXPECT_FALSE(shortcuts->is_registered(marker));
  keyboard.tap({XK_Control_L, XK_Alt_L}, XK_h);
  ASSERT_TRUE(shortcuts->register_shortcut(marker, seen.handler()));
  keyboard.tap({XK_Control_L, XK_Alt_L}, XK_j);
  EXPECT_EQ(seen.wait_for(4), (std::vector<std::string>{"Control+Alt+KeyH pressed", "Control+Alt+KeyH released",
                                                        "Control+Alt+KeyJ pressed", "Control+Alt+KeyJ released"}));
}

TEST_F(GlobalShortcutsTest, ACombinationHeldHereOrByAnotherClientIsRefused) {
  const Shortcut mine = parsed("Ctrl+Shift+Space"), theirs = parsed("Ctrl+Alt+G");
  ASSERT_TRUE(shortcuts->register_shortcut(mine, seen.handler()));
  auto twice = shortcuts->register_shortcut(mine, seen.handler());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "Control+Shift+Space is already registered");

  // Another client holds the combination without locks: the variants with locks that were granted to
  // us are given back.
  ASSERT_TRUE(keyboard.grab(XK_g, ControlMask | Mod1Mask));
  auto taken = shortcuts->register_shortcut(theirs, seen.handler());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "Control+Alt+KeyG is already taken by another application");
  EXPECT_FALSE(shortcuts->is_registered(theirs));
  EXPECT_TRUE(keyboard.grab(XK_g, ControlMask | Mod1Mask | LockMask));

  keyboard.ungrab(XK_g, ControlMask | Mod1Mask);
  keyboard.ungrab(XK_g, ControlMask | Mod1Mask | LockMask);
  EXPECT_TRUE(shortcuts->register_shortcut(theirs, seen.handler()));
  keyboard.tap({XK_Control_L, XK_Alt_L}, XK_g);
  EXPECT_EQ(seen.wait_for(2), (std::vector<std::string>{"Control+Alt+KeyG pressed", "Control+Alt+KeyG released"}));
}

}  // namespace
}  // namespace host::stock
