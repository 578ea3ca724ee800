// Window kinds, labels, routes and the JSON forms of the records; address rewriting.
#include "../src/internal.hpp"

#include <gtest/gtest.h>

namespace windows_plugin {
namespace {


template <class T>
std::string read_outcome(const std::string& text) {
  auto read = json::from_value<T>(nlohmann::json::parse(text));
  return read ? "ok" : read.error().message;
}

TEST(AppWindowTest, LabelsRoutesAndTitles) {
  const struct {
    AppWindow window;
    const char* label;
    const char* route;
    const char* title;
  } cases[] = {
      {AppWindow::main(), "main", "/app", "Brevanto"},
      {AppWindow::composer(), "composer", "/app/composer", "Composer"},
      {AppWindow::note("a b/c"), "note-a b/c", "/app/note/a+b%2Fc", "Note"},
      {AppWindow::note("\xC3\xBC"), "note-\xC3\xBC", "/app/note/%C3%BC", "Note"},
      {AppWindow::note("x*-._~"), "note-x*-._~", "/app/note/x*-._%7E", "Note"},
      {AppWindow::note(""), "note-", "/app/note/", "Note"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_window_label(c.window), c.label);
    EXPECT_EQ(app_window_route(c.window), c.route);
    EXPECT_EQ(app_window_title(c.window), c.title);
  }
}

TEST(AppWindowTest, LabelsReadBackExactly) {
  EXPECT_EQ(app_window_from_label("main"), AppWindow::main());
  EXPECT_EQ(app_window_from_label("composer"), AppWindow::composer());
  EXPECT_EQ(app_window_from_label("note-note-1"), AppWindow::note("note-1"));
  for (const char* label : {"note-", "composer2", "Main", "floating-bar", "live-caption", "mai", ""})
    EXPECT_FALSE(app_window_from_label(label).has_value()) << label;
  EXPECT_EQ(app_window_from_label("note-").error().to_string(), "VariantNotFound");
}

TEST(AppWindowTest, ReadsTheWireFormsAndRefusesTheRest) {
  const struct {
    const char* text;
    const char* outcome;
  } cases[] = {
      {R"({"value":"n1","other":1,"type":"note"})", "ok"},
      {R"({"type":"main","value":null})", "ok"},
      {R"({"type":"main"})", "ok"},
      {R"(["composer",null])", "ok"},
      {R"({"type":"main","value":0})", "invalid type: integer `0`, expected unit"},
      {R"({"type":"note"})", "missing field `value`"},
      {R"({})", "missing field `type`"},
      {R"({"value":"x"})", "missing field `type`"},
      {R"({"type":"Main"})", "unknown variant `Main`, expected one of `main`, `composer`, `note`"},
      {R"({"type":"note","value":3})", "invalid type: integer `3`, expected a string"},
      {R"(["main"])", "invalid length 1, expected adjacently tagged enum AppWindow"},
      {R"([])", "invalid length 0, expected adjacently tagged enum AppWindow"},
      {R"(["main",null,1])", "invalid length 3, expected fewer elements in array"},
      {R"("main")", "invalid type: string \"main\", expected adjacently tagged enum AppWindow"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<AppWindow>(c.text), c.outcome) << c.text;
}

TEST(AppWindowTest, WritesAndReadsBack) {
  for (const auto& window : {AppWindow::main(), AppWindow::composer(), AppWindow::note("a \"b\"")}) {
    auto written = json::to_value(window);
    EXPECT_EQ(json::from_value<AppWindow>(written).value(), window);
  }
  EXPECT_EQ(json::to_text(AppWindow::note("x")), R"({"type":"note","value":"x"})");
  EXPECT_EQ(json::to_text(AppWindow::main()), R"({"type":"main"})");
}

TEST(NavigateTest, WritesSearchSortedOrNull) {
  Navigate plain{"/app", std::nullopt};
  EXPECT_EQ(json::to_text(plain), R"({"path":"/app","search":null})");
  auto read = json::from_value<Navigate>(nlohmann::json::parse(R"({"path":"/x","search":{"b":1,"a":{"d":1,"c":2}}})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(json::to_text(*read), R"({"path":"/x","search":{"a":{"c":2,"d":1},"b":1}})");
  EXPECT_EQ(read_outcome<Navigate>(R"(["/app",null])"), "ok");
  EXPECT_EQ(read_outcome<Navigate>(R"(["/app"])"), "invalid length 1, expected struct Navigate with 2 elements");
  EXPECT_EQ(read_outcome<Navigate>(R"(["/app",null,1])"), "invalid length 3, expected fewer elements in array");
}

TEST(NavigateTest, RewritesOnlyPathAndQuery) {
  const struct {
    const char* current;
    const char* path;
    const char* result;
  } cases[] = {
      {"/app/main#top", "/app/settings?tab=intelligence", "/app/settings?tab=intelligence#top"},
      {"/app?x=1", "/app/new", "/app/new"},
      {"/app", "/app/new?", "/app/new?"},
      {"/app", "/x?a=1?b=2", "/x?a=1?b=2"},
      {"/app", "?q=1", "/?q=1"},
      {"/app", "app/x", "/app/x"},
      {"/app", "/a b", "/a%20b"},
      {"/app#f", "/a#b?c#d", "/a%23b?c%23d#f"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_app_path(c.current, c.path).value(), c.result) << c.path;
}

// A path that would name a host, or give an address that cannot be read back, is refused.
TEST(NavigateTest, RefusesPathsThatLeaveTheApp) {
  for (const char* path : {"//evil.example/x", "/\\evil.example", "\\evil.example", "\\\\evil.example", "/\\/evil.example",
                           "\\/evil.example?x=1", "//", "///x", "/a|b", "/a\\b"}) {
    const auto rewritten = rewrite_app_path("/app#top", path);
    ASSERT_FALSE(rewritten) << path << " gave " << *rewritten;
    EXPECT_EQ(rewritten.error(), std::string("not a path of the app: ") + path);
  }
  // Ordinary paths, a query with slashes and a path that only mentions a host stay as they were.
  for (const char* path : {"/app/settings", "/app/new?next=//evil.example", "/app/note/%2F%2Fx", "/app//x", "/"})
    EXPECT_TRUE(rewrite_app_path("/app", path)) << path;
}

nlohmann::json full_state() {
  return nlohmann::json::parse(R"({"amplitude":0.5,"title":"Standup","status":"recording","colorScheme":"dark","opacity":0.78,
    "liveCaptionOpacity":0.3,"liveCaptionWidth":440,"liveCaptionLineCount":1,"liveCaptionPosition":"topCenter",
    "liveCaptionMinimized":true,"liveCaptionToggleVisible":false})");
}

TEST(FloatingBarStateTest, ReadsAndWritesItsWireForm) {
  auto state = json::from_value<FloatingBarState>(full_state());
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_FALSE(state->dictation || state->transcript_bubbles || state->layout);
  EXPECT_EQ(json::to_text(*state),
            R"({"dictation":null,"amplitude":0.5,"title":"Standup","status":"recording","colorScheme":"dark",)"
            R"("opacity":0.78,"liveCaptionOpacity":0.3,"liveCaptionWidth":440.0,"liveCaptionLineCount":1,)"
            R"("liveCaptionPosition":"topCenter","liveCaptionMinimized":true,"liveCaptionToggleVisible":false,"layout":null})");
  state->transcript_bubbles.emplace();
  EXPECT_NE(json::to_text(*state).find(R"("transcriptBubbles":[])"), std::string::npos);

  auto with = [](const char* key, nlohmann::json value) {
    auto s = full_state();
    s[key] = std::move(value);
    return s.dump();
  };
  const struct {
    std::string text;
    std::string outcome;
  } cases[] = {
      {"{}", "missing field `amplitude`"},
      {with("status", "Recording"), "unknown variant `Recording`, expected one of `recording`, `reconnecting`, `error`"},
      {with("status", {{"error", nullptr}}), "ok"},
      {with("status", {{"error", 1}}), "invalid type: integer `1`, expected unit"},
      {with("liveCaptionLineCount", 3.5), "invalid type: floating point `3.5`, expected u32"},
      {with("liveCaptionLineCount", -1), "invalid value: integer `-1`, expected u32"},
      {with("liveCaptionLineCount", 4294967296), "invalid value: integer `4294967296`, expected u32"},
      {with("amplitude", 1), "ok"},
      {with("unknown", 1), "ok"},
      {with("transcriptBubbles", nlohmann::json::array({{{"id", "1"}}})), "missing field `speakerLabel`"},
  };
  for (const auto& c : cases) EXPECT_TRUE(read_outcome<FloatingBarState>(c.text).starts_with(c.outcome)) << c.text << " -> " << read_outcome<FloatingBarState>(c.text);

  nlohmann::json array = nlohmann::json::array({nullptr, 0.5, "t", "error", "light", 1, 1, 1, 1, "topLeft", false, true, nullptr});
  EXPECT_EQ(read_outcome<FloatingBarState>(array.dump()), "ok");
  array.push_back(nullptr);
  EXPECT_EQ(read_outcome<FloatingBarState>(array.dump()), "ok");
  array.push_back(nullptr);
  EXPECT_NE(read_outcome<FloatingBarState>(array.dump()), "ok");
}

TEST(LiveCaptionStateTest, ReadsStrictly) {
  const struct {
    const char* text;
    const char* outcome;
  } cases[] = {
      {R"({})", "missing field `text`"},
      {R"({"text":"","opacity":1,"width":1,"lineCount":2,"position":"topLeft"})", "missing field `minimized`"},
      {R"({"text":"","opacity":1,"width":1,"lineCount":2,"position":{"topLeft":null},"minimized":true})", "ok"},
      {R"({"text":"","opacity":1,"width":1,"lineCount":2,"position":"TopLeft","minimized":true})",
       "unknown variant `TopLeft`, expected one of `topCenter`, `topLeft`, `topRight`, `bottomLeft`, `bottomRight`, "
       "`bottomCenter`"},
      {R"(["",1,1,2,"topLeft",false])", "ok"},
      {R"(["",1,1,2,"topLeft"])", "invalid length 5, expected struct LiveCaptionState with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<LiveCaptionState>(c.text), c.outcome) << c.text;
}

}  // namespace
}  // namespace windows_plugin
