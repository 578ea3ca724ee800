// The desktop backend with the real front end. Needs a display: CTest runs it under xvfb-run.
#include "host/app.hpp"
#include "host/desktop.hpp"
#include "host/testing/gtk_loop.hpp"

#include <base/log.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host {
namespace {

using nlohmann::json;

using testing::run_until;
using testing::toplevel;

constexpr const char* kTitle = "Brevanto desktop test";

WebKitWebView* web_view(const char* title) {
  auto* window = toplevel(title);
  return window ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
}

// Runs `body` as an async function in the page and gives its result converted to a string, or
// "error: <message>" for an exception.
std::string run_in_page(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string text;
  };
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
        auto& out = **held;
        GError* error = nullptr;
        if (auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          char* text = jsc_value_to_string(value);
          out.text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          out.text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        out.done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  EXPECT_TRUE(run_until([&] { return outcome->done; })) << "no result from the page for: " << body;
  return outcome->text;
}

// The front end's own bridge module, as the page loaded it.
constexpr const char* kBridge = "const bridge = await import('/assets/bridge.js');\n";

// An application on the desktop backend with the real front end in window "main".
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    assets = std::make_shared<EmbeddedAssetSource>(embedded_assets());
    auto made = make_desktop_backend(assets);
    if (!made) GTEST_SKIP() << made.error().to_string();
    backend = std::move(*made);
  }

  void TearDown() override {
    app.reset();
    backend.reset();
    pool.join();
  }

  // Builds the application with `commands` as its app commands (the main page's probe added) and
  // opens window "main" on "/app"; returns once the page has called the back end.
  void open_main(Builder builder, CommandTable commands = {}, Context context = {}) {
    commands.add("is_app_store_build", {}, [this](const Call&) {
      ++probes;
      return false;
    });
    context.assets = assets;
    builder.executor(pool.get_executor()).backend(std::move(backend)).invoke_handler(std::move(commands));
    builder.on_window_event([this](AppHandle, WindowEvent& event) {
      if (std::holds_alternative<WindowEvent::CloseRequested>(event.kind) && keep_open) event.prevent_close();
      window_events.push_back(event);
    });
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error().to_string();
    app.emplace(std::move(*built));
    auto window = handle().create_window({.label = "main", .url = "/app", .title = kTitle, .visible = true});
    ASSERT_TRUE(window) << window.error().to_string();
    ASSERT_TRUE(run_until([&] { return probes > 0; })) << "the page never reached the back end";
    view = web_view(kTitle);
    ASSERT_NE(view, nullptr);
  }

  AppHandle handle() const { return app->handle(); }

  template <class Kind>
  const Kind* last_event() const {
    for (auto it = window_events.rbegin(); it != window_events.rend(); ++it)
      if (const auto* kind = std::get_if<Kind>(&it->kind)) return kind;
    return nullptr;
  }

  boost::asio::thread_pool pool{2};
  std::shared_ptr<const AssetSource> assets;
  std::unique_ptr<WindowBackend> backend;
  std::optional<App> app;
  WebKitWebView* view = nullptr;
  int probes = 0;  // the main page's probe calls (main thread)
  bool keep_open = false;
  std::vector<WindowEvent> window_events;  // main thread
};

// Awaits in the page until `condition` (a JS expression) holds.
std::string wait_in_page(const std::string& condition) {
  return "await new Promise(done => { const check = () => (" + condition +
         ") ? done() : setTimeout(check, 10); check(); });\n";
}

bool has_distinct_pixels(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  std::set<std::uint32_t> colors;
  for (int y = 0; y < height && colors.size() < 3; ++y)
    for (int x = 0; x < width && colors.size() < 3; ++x)
      colors.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
  return colors.size() >= 3;
}

TEST_F(DesktopTest, FrontEndTalksToTheBackEndOverTheBridge) {
  // Quotes, a line separator that JavaScript source once could not hold, and a "__proto__" key that
  // an object literal would swallow.
  const json payload = json::parse(R"({"text": "quote \" back\\ sep\u2028 </script>", "__proto__": {"x": 1}})");
  CommandTable commands;
  commands.add("ping", {"word"}, [](const Call&, std::string word) { return word + " pong"; });
  commands.add("listening", {}, [&payload](const Call& call) { (void)call.app.emit_to("main", "test://hello", payload); });
  ASSERT_NO_FATAL_FAILURE(open_main(Builder(), std::move(commands)));

  EXPECT_EQ(run_in_page(view, kBridge + std::string("return JSON.stringify(await bridge.invoke('ping', {word: 'ping'}));")),
            "\"ping pong\"");

  const auto received = run_in_page(view, kBridge + std::string(R"(
    return await new Promise(resolve => {
      const unlisten = bridge.listen('test://hello', event => { unlisten(); resolve(JSON.stringify(event.payload)); });
      bridge.invoke('listening');
    });)"));
  EXPECT_EQ(json::parse(received), payload);

  // The page itself saw its probe answered.
  EXPECT_EQ(run_in_page(view, wait_in_page("document.querySelector('.status[data-state=connected]')") +
                                  "return document.querySelector('.status').textContent;"),
            "Connected");

  cairo_surface_t* shot = nullptr;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer out) {
        GError* error = nullptr;
        *static_cast<cairo_surface_t**>(out) = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) ADD_FAILURE() << error->message;
        g_clear_error(&error);
      },
      &shot);
  ASSERT_TRUE(run_until([&] { return shot != nullptr; }));
  EXPECT_EQ(cairo_surface_write_to_png(shot, DESKTOP_SNAPSHOT_PATH), CAIRO_STATUS_SUCCESS);
  EXPECT_TRUE(has_distinct_pixels(shot)) << "the window shows a blank page";
  cairo_surface_destroy(shot);
}

TEST_F(DesktopTest, RefusesACommandTheWindowIsNotGranted) {
  Plugin vault{.name = "vault"};
  vault.commands.add("open_vault", {}, [](const Call&) { return true; });
  Context context;
  context.permissions.declared["vault"] = {"allow-open-vault", "deny-open-vault"};
  context.permissions.granted["settings"] = {"vault:allow-open-vault"};
  Builder builder;
  builder.plugin(std::move(vault));
  ASSERT_NO_FATAL_FAILURE(open_main(std::move(builder), {}, std::move(context)));

  EXPECT_EQ(run_in_page(view, kBridge + std::string(R"(
    try { await bridge.invoke('plugin:vault|open_vault'); return 'resolved'; }
    catch (error) { return error; })")),
            "Command plugin:vault|open_vault not allowed by ACL");
}

TEST_F(DesktopTest, APageEmitsTheEventsItIsGrantedAndHearsThemAsBackEndEvents) {
  Context context;
  context.permissions.emits["main"] = {"test://echo"};
  ASSERT_NO_FATAL_FAILURE(open_main(Builder(), {}, std::move(context)));

  EXPECT_EQ(run_in_page(view, kBridge + std::string(R"(
    const heard = new Promise(resolve => {
      const unlisten = bridge.listen('test://echo', event => { unlisten(); resolve(JSON.stringify(event.payload)); });
    });
    const answer = await bridge.emitTo('main', 'test://echo', {said: "hi \u2028"});
    return JSON.stringify([answer, JSON.parse(await heard)]);)")),
            R"([null,{"said":"hi  "}])");
  EXPECT_EQ(run_in_page(view, kBridge + std::string(R"(
    try { await bridge.emit('test://other', null); return 'resolved'; }
    catch (error) { return error; })")),
            "Event test://other not allowed by ACL");
}

TEST_F(DesktopTest, ServesRoutesAsTheFrontEndUnderItsContentSecurityPolicy) {
  std::vector<PageLoad> loads;
  Plugin pages{.name = "pages"};
  pages.on_page_load = [&](AppHandle, const PageLoad& load) { loads.push_back(load); };
  Builder builder;
  builder.plugin(std::move(pages));
  ASSERT_NO_FATAL_FAILURE(open_main(std::move(builder)));
  ASSERT_TRUE(run_until([&] { return !loads.empty(); }));

  ASSERT_TRUE(handle().window("main")->navigate("/app/some/route?x=1"));
  ASSERT_TRUE(run_until([&] { return loads.size() == 2; }));
  EXPECT_EQ(loads.back().label, "main");
  EXPECT_EQ(loads.back().url, "/app/some/route?x=1");
  EXPECT_EQ(handle().window("main")->info()->url, "/app/some/route?x=1");
  EXPECT_EQ(run_in_page(view, "return document.title;"), "Brevanto");

  // Under "X-Content-Type-Options: nosniff" a style sheet is applied only when its answer names its
  // type: the stylesheet's rules are there, and the page sees the field.
  EXPECT_EQ(run_in_page(view, wait_in_page("document.querySelector('link[rel=stylesheet]')") + R"(
    const link = document.querySelector('link[rel=stylesheet]');
    const rules = [...document.styleSheets].reduce((n, sheet) => n + sheet.cssRules.length, 0);
    const answer = await fetch(link.href);
    return [rules > 0, answer.headers.get('content-type'), getComputedStyle(document.body).marginTop].join(' ');)"),
            "true text/css; charset=utf-8 0px");

  // Inline script is refused by the policy that came with index.html.
  EXPECT_EQ(run_in_page(view, R"(
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true;';
    document.head.append(script);
    return String(window.inlineRan === true);)"),
            "false");

  EXPECT_FALSE(handle().window("main")->navigate("https://example.com/"));
}

TEST_F(DesktopTest, KeepsTheWindowOnTheAppsOwnPages) {
  CommandTable commands;
  commands.add("ping", {}, [](const Call&) { return std::string("pong"); });
  ASSERT_NO_FATAL_FAILURE(open_main(Builder(), std::move(commands)));
  // Refusals are silent in the page: the log tells when the decision was made.
  auto log = std::make_shared<base::log::CapturingSubscriber>();
  struct Restore {
    std::shared_ptr<base::log::Subscriber> previous;
    ~Restore() { base::log::set_subscriber(previous); }
  } restore{base::log::set_subscriber(log)};
  auto refusals = [&] {
    return std::ranges::count_if(log->events(), [](const auto& e) { return e.name == "navigation_refused"; });
  };
  int loads_started = 0;
  const auto watch = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, int* started) {
                     if (event == WEBKIT_LOAD_STARTED) ++*started;
                   }),
                   &loads_started);

  const char* attempts[] = {
      "location.href = 'data:text/html,<p>elsewhere';",
      "location.href = 'https://example.com/';",
      "location.href = 'brevanto://elsewhere/app';",
      // A new window, even for the app's own page.
      "const link = document.createElement('a'); link.href = '/app'; link.target = '_blank';"
      "document.body.append(link); link.click();",
  };
  for (const char* attempt : attempts) {
    const auto before = refusals();
    run_in_page(view, std::string(attempt) + " return '';");
    EXPECT_TRUE(run_until([&] { return refusals() > before; })) << attempt;
  }
  EXPECT_EQ(loads_started, 0);
  EXPECT_STREQ(webkit_web_view_get_uri(view), "brevanto://localhost/app");
  EXPECT_EQ(run_in_page(view, kBridge + std::string("return await bridge.invoke('ping');")), "pong");
  EXPECT_EQ(handle().window_labels(), std::vector<std::string>{"main"});
  g_signal_handler_disconnect(view, watch);
}

TEST_F(DesktopTest, ReportsWindowEventsAndLetsTheAppKeepAWindowOpen) {
  ASSERT_NO_FATAL_FAILURE(open_main(Builder()));
  auto window = *handle().window("main");

  ASSERT_TRUE(window.set_size({640, 480}));
  ASSERT_TRUE(run_until([&] { auto* e = last_event<WindowEvent::Resized>(); return e && e->size == Size{640, 480}; }));
  ASSERT_TRUE(window.set_position({50, 60}));
  ASSERT_TRUE(run_until([&] { auto* e = last_event<WindowEvent::Moved>(); return e && e->position == Position{50, 60}; }));
  EXPECT_EQ(window.info()->size, (Size{640, 480}));
  EXPECT_EQ(window.info()->position, (Position{50, 60}));

  ASSERT_TRUE(window.focus());
  ASSERT_TRUE(run_until([&] { auto* e = last_event<WindowEvent::Focused>(); return e && e->focused; }));
  EXPECT_TRUE(window.info()->focused);

  // As from the window manager's close button.
  keep_open = true;
  gtk_window_close(toplevel(kTitle));
  ASSERT_TRUE(run_until([&] { return last_event<WindowEvent::CloseRequested>() != nullptr; }));
  EXPECT_EQ(handle().window_labels(), std::vector<std::string>{"main"});
  EXPECT_NE(toplevel(kTitle), nullptr);

  keep_open = false;
  gtk_window_close(toplevel(kTitle));
  ASSERT_TRUE(run_until([&] { return last_event<WindowEvent::Destroyed>() != nullptr; }));
  EXPECT_TRUE(handle().window_labels().empty());
  EXPECT_EQ(toplevel(kTitle), nullptr);
}

TEST_F(DesktopTest, RunReturnsTheExitCodeOnceTheAppExits) {
  ASSERT_NO_FATAL_FAILURE(open_main(Builder()));
  boost::asio::post(pool, [app = handle()] { app.exit(3); });
  EXPECT_EQ(app->run(), 3);
}

TEST_F(DesktopTest, AFailingSetUpEndsRunWithItsPanic) {
  Builder builder;
  builder.setup([](AppHandle) -> std::expected<void, Error> { return std::unexpected(Error("no database")); });
  ASSERT_NO_FATAL_FAILURE(open_main(std::move(builder)));
  try {
    app->run();
    ADD_FAILURE() << "run returned";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Failed to setup app: no database");
  }
}

}  // namespace
}  // namespace host
