#include "host/desktop.hpp"

#include "desktop_app_uri.hpp"
#include "desktop_automation.hpp"
#include "desktop_job_queue.hpp"
#include "desktop_scheme.hpp"
#include "desktop_services_gtk.hpp"
#include "desktop_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace host {

namespace {

using LoopRef = std::shared_ptr<GMainLoop>;

Error not_an_app_path(std::string_view url) { return Error("not a path of the app: " + std::string(url)); }

// The record of every window (any thread, under a lock) mirrors the widgets, which only the main
// thread touches. Operations check and update the record at once and apply to the widgets on the main
// thread: directly when called there, else through the job queue.
class DesktopBackend : public WindowBackend, private DesktopWindowListener {
 public:
  DesktopBackend(std::shared_ptr<const AssetSource> assets, const DesktopOptions& options)
      : main_thread_(std::this_thread::get_id()),
        loop_(g_main_loop_new(nullptr, FALSE), &g_main_loop_unref),
        jobs_(std::make_shared<DesktopJobQueue>([loop = loop_] { g_main_loop_quit(loop.get()); })),
        context_(webkit_web_context_new()),
        services_(make_gtk_desktop_services(
            {.post = [jobs = jobs_](std::function<void()> job) { return jobs->post(std::move(job)); },
             .on_main_thread = [this] { return on_main_thread(); },
             .menu_clicked = [this](MenuEvent event) {
               if (!stopped_ && events_) events_->menu_clicked(std::move(event));
             },
             .window_widget = [this](std::string_view label) -> GtkWindow* {
               auto found = windows_.find(label);
               if (found == windows_.end()) return nullptr;
               GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(found->second.window->web_view()));
               return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
             }})) {
    serve_app_scheme(context_, std::move(assets));
    serve_asset_file_scheme(context_, options.asset_scope);
    if (options.automation) allow_automation(context_, [this] { return first_view(); });
  }

  // Off the main thread, the widgets and the web context cannot be touched: they are left to the
  // end of the process.
  ~DesktopBackend() override {
    stop();
    if (on_main_thread()) {
      g_object_unref(context_);
    } else {
      for (auto& [_, entry] : windows_) (void)entry.window.release();
    }
  }

  std::expected<void, Error> start(BackendEvents& events) override {
    events_ = &events;
    return {};
  }

  void run_loop() override {
    if (!quit_requested_) g_main_loop_run(loop_.get());
    if (auto failure = jobs_->take_failure()) std::rethrow_exception(failure);
  }

  void quit_loop() override {
    quit_requested_ = true;
    jobs_->close();
    g_main_loop_quit(loop_.get());
    // For a quit from another thread just before run_loop() starts the loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
        g_main_loop_ref(loop_.get()), reinterpret_cast<GDestroyNotify>(&g_main_loop_unref));
  }

  bool post(std::function<void()> job) override { return jobs_->post(std::move(job)); }
  DesktopServices& services() override { return *services_; }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void stop() override {
    stopped_ = true;
    jobs_->close();
    {
      std::lock_guard lock(mutex_);
      records_.clear();
    }
    if (on_main_thread()) windows_.clear();
  }

  std::expected<void, Error> create(const WindowOptions& options) override {
    auto uri = app_uri(options.url);
    if (!uri) return std::unexpected(not_an_app_path(options.url));
    {
      std::lock_guard lock(mutex_);
      if (records_.contains(options.label))
        return std::unexpected(Error("a window with label " + options.label + " already exists"));
      WindowInfo info{options.label, options.url, options.title, options.size,
                      options.position.value_or(Position{}), options.visible, false};
      info.outer_size = options.size;
      info.attributes = options.attributes;
      info.init_script = options.init_script;
      records_.emplace(options.label, std::move(info));
    }
    auto created = on_main([this, options, uri = std::move(*uri)] {
      auto& entry = windows_[options.label];
      DesktopWindowListener& listener = *this;
      entry = Entry{std::make_unique<DesktopWindow>(options, uri, context_, jobs_, listener), options.size,
                    options.position};
      if (options.visible) entry.window->show();
    });
    if (!created) {
      std::lock_guard lock(mutex_);
      records_.erase(options.label);
    }
    return created;
  }

  std::expected<void, Error> destroy(std::string_view label) override {
    {
      std::lock_guard lock(mutex_);
      auto found = records_.find(label);
      if (found == records_.end()) return std::unexpected(window_not_found(label));
      records_.erase(found);
    }
    return on_main([this, label = std::string(label)] {
      auto found = windows_.find(label);
      if (found == windows_.end()) return;
      auto window = std::move(found->second.window);
      windows_.erase(found);
      window->close_page();
      window.reset();
      report(WindowEvent{label, WindowEvent::Destroyed{}});
    });
  }

  std::expected<void, Error> show(std::string_view label) override {
    return apply(label, [](WindowInfo& info) { info.visible = true; }, [](DesktopWindow& w) { w.show(); });
  }

  std::expected<void, Error> hide(std::string_view label) override {
    return apply(label, [](WindowInfo& info) { info.visible = false; }, [](DesktopWindow& w) { w.hide(); });
  }

  std::expected<void, Error> focus(std::string_view label) override {
    return apply(label, {}, [](DesktopWindow& w) { w.focus(); });
  }

  // Sizes and positions cross the interface in physical pixels; GTK takes them in its own units.
  std::expected<void, Error> set_size(std::string_view label, Size size) override {
    return apply(label, [&](WindowInfo& info) { info.size = size; }, [size](DesktopWindow& w) {
      const auto scale = static_cast<std::uint32_t>(std::max(w.scale_factor(), 1));
      w.resize(Size{size.width / scale, size.height / scale});
    });
  }

  std::expected<void, Error> set_position(std::string_view label, Position position) override {
    return apply(label, [&](WindowInfo& info) { info.position = position; },
                 [position](DesktopWindow& w) {
                   const int scale = std::max(w.scale_factor(), 1);
                   w.move(Position{position.x / scale, position.y / scale});
                 });
  }

  // The record follows what the window system reports (maximized_changed), not the request.
  std::expected<void, Error> set_maximized(std::string_view label, bool maximized) override {
    return apply(label, {}, [maximized](DesktopWindow& w) { w.set_maximized(maximized); });
  }

  std::expected<void, Error> navigate(std::string_view label, std::string url) override {
    auto uri = app_uri(url);
    if (!uri) return std::unexpected(not_an_app_path(url));
    return apply(label, [&](WindowInfo& info) { info.url = url; },
                 [uri = std::move(*uri)](DesktopWindow& w) { w.load(uri); });
  }

  std::expected<void, Error> set_min_size(std::string_view label, std::optional<Size> size) override {
    return apply(label, [&](WindowInfo& info) { info.attributes.min_size = size; },
                 [size](DesktopWindow& w) { w.set_min_size(size); });
  }

  std::expected<void, Error> set_flag(std::string_view label, WindowFlag flag, bool value) override {
    if (flag == WindowFlag::content_protected) {
      if (!info(label)) return std::unexpected(window_not_found(label));
      return std::unexpected(content_protection_unavailable());
    }
    return apply(label,
                 [&](WindowInfo& info) {
                   auto& a = info.attributes;
                   if (flag == WindowFlag::decorations) a.decorations = value;
                   if (flag == WindowFlag::always_on_top) a.always_on_top = value;
                   if (flag == WindowFlag::fullscreen) a.fullscreen = value;
                   if (flag == WindowFlag::focusable) a.focusable = value;
                 },
                 [flag, value](DesktopWindow& w) { w.set_flag(flag, value); });
  }

  std::expected<void, Error> set_ignore_cursor_events(std::string_view label, bool ignore) override {
    return apply(label, [&](WindowInfo& info) { info.ignore_cursor_events = ignore; },
                 [ignore](DesktopWindow& w) { w.set_ignore_cursor_events(ignore); });
  }

  std::expected<void, Error> eval(std::string_view label, std::string script) override {
    return apply(label, {}, [script = std::move(script)](DesktopWindow& w) { w.eval(script); });
  }

  std::expected<void, Error> begin_move_drag(std::string_view label) override {
    return apply(label, {}, [](DesktopWindow& w) { w.begin_move_drag(); });
  }

  std::expected<std::vector<Monitor>, Error> monitors() const override {
    return ask_main([] { return read_monitors(); });
  }

  std::expected<std::optional<Monitor>, Error> primary_monitor() const override {
    return ask_main([]() -> std::optional<Monitor> {
      auto* display = gdk_display_get_default();
      auto* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
      if (!primary) return std::nullopt;
      return to_monitor(primary);
    });
  }

  std::expected<Position, Error> cursor_position() const override {
    return ask_main([]() -> Position {
      auto* display = gdk_display_get_default();
      auto* seat = display ? gdk_display_get_default_seat(display) : nullptr;
      auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return {};
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      auto* monitor = gdk_display_get_monitor_at_point(display, x, y);
      const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
      return {x * scale, y * scale};
    });
  }

  std::expected<WindowInfo, Error> info(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    auto found = records_.find(label);
    if (found == records_.end()) return std::unexpected(window_not_found(label));
    return found->second;
  }

  std::vector<std::string> labels() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, _] : records_) out.push_back(label);
    return out;
  }

 private:
  struct Entry {
    std::unique_ptr<DesktopWindow> window;
    // What Resized and Moved last reported (at first: what was asked for).
    Size size;
    std::optional<Position> position;
  };

  // Window "main"'s view, else the first window's (main thread).
  WebKitWebView* first_view() const {
    auto found = windows_.find("main");
    if (found == windows_.end()) found = windows_.begin();
    return found == windows_.end() ? nullptr : found->second.window->web_view();
  }

  static Monitor to_monitor(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle bounds{}, work{};
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    auto size = [scale](int w, int h) {
      return Size{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
    };
    return Monitor{model ? model : "", {bounds.x * scale, bounds.y * scale}, size(bounds.width, bounds.height),
                   {work.x * scale, work.y * scale}, size(work.width, work.height), static_cast<double>(scale)};
  }

  static std::vector<Monitor> read_monitors() {
    std::vector<Monitor> out;
    auto* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
    return out;
  }

  // Runs a query on the main thread and waits for its answer (at once on the main thread).
  template <class F>
  auto ask_main(F query) const -> std::expected<decltype(query()), Error> {
    using T = decltype(query());
    if (on_main_thread()) return query();
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    if (!jobs_->post([answer, query = std::move(query)] { answer->set_value(query()); }))
      return std::unexpected(Error("event loop has ended"));
    if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
      return std::unexpected(Error("the event loop did not answer"));
    return future.get();
  }

  std::expected<void, Error> on_main(std::function<void()> job) {
    if (on_main_thread()) {
      job();
      return {};
    }
    if (!jobs_->post(std::move(job))) return std::unexpected(Error("event loop has ended"));
    return {};
  }

  std::expected<void, Error> apply(std::string_view label, const std::function<void(WindowInfo&)>& record,
                                   std::function<void(DesktopWindow&)> work) {
    {
      std::lock_guard lock(mutex_);
      auto found = records_.find(label);
      if (found == records_.end()) return std::unexpected(window_not_found(label));
      if (record) record(found->second);
    }
    return on_main([this, label = std::string(label), work = std::move(work)] {
      if (auto found = windows_.find(label); found != windows_.end()) work(*found->second.window);
    });
  }

  template <class F>
  void update_record(const std::string& label, F&& change) {
    std::lock_guard lock(mutex_);
    if (auto found = records_.find(label); found != records_.end()) change(found->second);
  }

  void report(WindowEvent event) {
    if (!stopped_ && events_) events_->window_event(std::move(event));
  }

  // DesktopWindowListener

  void close_requested(DesktopWindow& window) override {
    report(WindowEvent{window.label(), WindowEvent::CloseRequested{}});
  }

  void configured(DesktopWindow& window, Size size, Position position) override {
    auto found = windows_.find(window.label());
    if (found == windows_.end()) return;
    auto& entry = found->second;
    const int scale = std::max(window.scale_factor(), 1);
    const auto outer = window.outer_size();
    size = Size{size.width * scale, size.height * scale};
    position = Position{position.x * scale, position.y * scale};
    update_record(window.label(), [&](WindowInfo& info) {
      info.size = size;
      info.position = position;
      info.outer_size = outer;
      info.scale_factor = scale;
    });
    if (entry.size != size) {
      entry.size = size;
      report(WindowEvent{window.label(), WindowEvent::Resized{size}});
    }
    if (entry.position != position) {
      entry.position = position;
      report(WindowEvent{window.label(), WindowEvent::Moved{position}});
    }
  }

  void focus_changed(DesktopWindow& window, bool focused) override {
    bool changed = false;
    update_record(window.label(), [&](WindowInfo& info) {
      changed = info.focused != focused;
      info.focused = focused;
    });
    if (changed) report(WindowEvent{window.label(), WindowEvent::Focused{focused}});
  }

  void maximized_changed(DesktopWindow& window, bool maximized) override {
    bool changed = false;
    update_record(window.label(), [&](WindowInfo& info) {
      changed = info.maximized != maximized;
      info.maximized = maximized;
    });
    if (changed) report(WindowEvent{window.label(), WindowEvent::Maximized{maximized}});
  }

  void location_changed(DesktopWindow& window, std::string path) override {
    update_record(window.label(), [&](WindowInfo& info) { info.url = std::move(path); });
  }

  void page_loaded(const std::shared_ptr<DesktopPage>& page, std::string path) override {
    if (!stopped_ && events_) events_->page_opened(page, std::move(path));
  }

  void page_gone(const DesktopPage& page) override {
    if (!stopped_ && events_) events_->page_closed(page);
  }

  void page_message(const std::shared_ptr<DesktopPage>& page, std::string_view text) override {
    if (!stopped_ && events_) events_->page_message(page, text);
  }

  const std::thread::id main_thread_;
  LoopRef loop_;
  std::shared_ptr<DesktopJobQueue> jobs_;
  WebKitWebContext* context_;
  std::unique_ptr<DesktopServices> services_;
  BackendEvents* events_ = nullptr;
  std::atomic<bool> quit_requested_{false};
  std::atomic<bool> stopped_{false};

  mutable std::mutex mutex_;
  std::map<std::string, WindowInfo, std::less<>> records_;
  std::map<std::string, Entry, std::less<>> windows_;  // main thread only
};

}  // namespace

std::expected<std::unique_ptr<WindowBackend>, Error> make_desktop_backend(std::shared_ptr<const AssetSource> assets,
                                                                      DesktopOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error("GTK could not open the display"));
  return std::make_unique<DesktopBackend>(std::move(assets), options);
}

DesktopOptions desktop_options_from_env() {
  const char* automation = std::getenv("BREVANTO_AUTOMATION");
  return DesktopOptions{.automation = automation && std::string_view(automation) == "1"};
}

}  // namespace host
