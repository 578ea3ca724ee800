#include "host/headless.hpp"
#include "host/testing/virtual_desktop.hpp"

#include "http_server.hpp"
#include "main_loop.hpp"
#include "messages.hpp"

#include <base/log.hpp>
#include <base/panic.hpp>
#include <storage/atomic_write.hpp>
#include <storage/read_text.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <mutex>
#include <sys/random.h>

namespace host {

namespace {

std::string random_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    auto got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) base::panic("getrandom failed");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

// The port a launch before this one bound, when `file` holds one.
std::optional<std::uint16_t> remembered_port(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  auto text = storage::read_text_file(file);
  if (!text || !*text) return std::nullopt;
  std::uint16_t port = 0;
  const auto& digits = **text;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || port == 0 || (ptr != digits.data() + digits.size() && *ptr != '\n')) return std::nullopt;
  return port;
}

void remember_port(const std::filesystem::path& file, std::uint16_t port) {
  if (file.empty()) return;
  if (auto written = storage::write_file_atomic(file, std::to_string(port) + "\n"); !written)
    base::log::warn("host", "bridge_port_not_remembered", {{"error", written.error().to_string()}});
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

class HeadlessBackend : public WindowBackend {
 public:
  HeadlessBackend(std::shared_ptr<const AssetSource> assets, HeadlessOptions options)
      : options_(std::move(options)),
        server_(std::move(assets), options_.asset_scope, options_.uploads,
                ServerHooks{
                    [this](std::string_view token, std::optional<std::string_view> label) { return join(token, label); },
                    [this](const std::shared_ptr<Page>& page, std::string) {
                      auto window = info(page->label());
                      events_->page_opened(page, window ? window->url : std::string());
                    },
                    [this](const Page& page) { events_->page_closed(page); },
                    [this](const std::shared_ptr<Page>& page, std::string_view text) {
                      events_->page_message(page, text);
                    },
                }) {}

  ~HeadlessBackend() override { server_.stop(); }

  std::expected<void, Error> start(BackendEvents& events) override {
    events_ = &events;
    auto port = listen();
    if (!port) return std::unexpected(port.error());
    port_ = *port;
    if (!options_.port) remember_port(options_.port_file, port_);
    return {};
  }

  DesktopServices& services() override { return desktop_; }

  // The port asked for; else the last launch's while it is free, else an ephemeral one.
  std::expected<std::uint16_t, Error> listen() {
    if (options_.port) return server_.listen(*options_.port);
    if (auto last = remembered_port(options_.port_file)) {
      if (auto port = server_.listen(*last)) return port;
      base::log::info("host", "bridge_port_taken", {{"port", std::to_string(*last)}});
    }
    return server_.listen(0);
  }

  void run_loop() override { loop_.run(); }
  void quit_loop() override { loop_.quit(); }
  bool post(std::function<void()> job) override { return loop_.post(std::move(job)); }
  bool on_main_thread() const override { return loop_.on_main_thread(); }
  void stop() override {
    server_.stop();
    loop_.close();
  }

  std::expected<void, Error> create(const WindowOptions& options) override {
    {
      std::lock_guard lock(mutex_);
      if (windows_.contains(options.label))
        return std::unexpected(Error("a window with label " + options.label + " already exists"));
      WindowInfo window{options.label, options.url, options.title, {}, options.position.value_or(Position{})};
      window.attributes = options.attributes;
      window.init_script = options.init_script;
      window.scale_factor = scale_at(window.position, options.size);
      window.size = clamp_to_min(window, physical(options.size, window.scale_factor));
      window.outer_size = window.size;
      windows_.emplace(options.label, std::move(window));
      tokens_.insert_or_assign(options.label, options.label == "main" ? options_.token : random_token());
    }
    if (options.visible) return show(options.label);
    return {};
  }

  std::expected<void, Error> destroy(std::string_view label) override {
    {
      std::lock_guard lock(mutex_);
      auto found = windows_.find(label);
      if (found == windows_.end()) return std::unexpected(window_not_found(label));
      windows_.erase(found);
      if (auto token = tokens_.find(label); token != tokens_.end()) tokens_.erase(token);
    }
    server_.close_pages(label);
    events_->window_event(WindowEvent{std::string(label), WindowEvent::Destroyed{}});
    return {};
  }

  std::expected<void, Error> show(std::string_view label) override {
    std::string announcement;
    {
      std::lock_guard lock(mutex_);
      auto* window = find(label);
      if (!window) return std::unexpected(window_not_found(label));
      window->visible = true;
      const char separator = window->url.find('?') == std::string::npos ? '?' : '&';
      if (label == "main" && !announced_) {
        announced_ = true;
        announcement = "Brevanto UI: http://127.0.0.1:" + std::to_string(port_) + window->url + separator +
                       "token=" + options_.token;
      } else if (label != "main" && announced_windows_.insert(tokens_.at(std::string(label))).second) {
        // Each other window's page joins with that window's own token, handed out here.
        announcement = "Brevanto window " + std::string(label) + ": http://127.0.0.1:" + std::to_string(port_) +
                       window->url + separator + "token=" + tokens_.at(std::string(label)) + "&label=" +
                       std::string(label);
      }
    }
    if (!announcement.empty()) announce(announcement);
    return {};
  }

  std::expected<void, Error> hide(std::string_view label) override {
    return update(label, [](WindowInfo& window) { window.visible = false; });
  }

  std::expected<void, Error> focus(std::string_view label) override {
    std::vector<std::string> blurred;
    {
      std::lock_guard lock(mutex_);
      if (!find(label)) return std::unexpected(window_not_found(label));
      for (auto& [other, window] : windows_) {
        if (window.focused && other != label) blurred.push_back(other);
        window.focused = other == label;
      }
    }
    for (auto& other : blurred) events_->window_event(WindowEvent{std::move(other), WindowEvent::Focused{false}});
    events_->window_event(WindowEvent{std::string(label), WindowEvent::Focused{true}});
    return {};
  }

  std::expected<void, Error> set_size(std::string_view label, Size size) override {
    auto done = update(label, [&](WindowInfo& window) {
      window.size = window.outer_size = size = clamp_to_min(window, size);
      window.scale_factor = scale_at(window.position, window.size);
    });
    if (done) events_->window_event(WindowEvent{std::string(label), WindowEvent::Resized{size}});
    return done;
  }

  std::expected<void, Error> set_position(std::string_view label, Position position) override {
    auto done = update(label, [&](WindowInfo& window) {
      window.position = position;
      window.scale_factor = scale_at(window.position, window.size);
    });
    if (done) events_->window_event(WindowEvent{std::string(label), WindowEvent::Moved{position}});
    return done;
  }

  std::expected<void, Error> set_maximized(std::string_view label, bool maximized) override {
    bool changed = false;
    auto done = update(label, [&](WindowInfo& window) {
      changed = window.maximized != maximized;
      window.maximized = maximized;
    });
    if (done && changed) events_->window_event(WindowEvent{std::string(label), WindowEvent::Maximized{maximized}});
    return done;
  }

  std::expected<void, Error> navigate(std::string_view label, std::string url) override {
    auto done = update(label, [&](WindowInfo& window) { window.url = url; });
    if (done) events_->emit_to_pages(label, "host://navigate", nlohmann::json{{"url", url}});
    return done;
  }

  std::expected<void, Error> set_min_size(std::string_view label, std::optional<Size> size) override {
    return update(label, [&](WindowInfo& window) { window.attributes.min_size = size; });
  }

  std::expected<void, Error> set_flag(std::string_view label, WindowFlag flag, bool value) override {
    if (flag == WindowFlag::content_protected) {
      if (!info(label)) return std::unexpected(window_not_found(label));
      return std::unexpected(content_protection_unavailable());
    }
    return update(label, [&](WindowInfo& window) {
      auto& a = window.attributes;
      switch (flag) {
        case WindowFlag::decorations: a.decorations = value; break;
        case WindowFlag::always_on_top: a.always_on_top = value; break;
        case WindowFlag::fullscreen: a.fullscreen = value; break;
        case WindowFlag::focusable: a.focusable = value; break;
        case WindowFlag::content_protected: break;
      }
    });
  }

  std::expected<void, Error> set_ignore_cursor_events(std::string_view label, bool ignore) override {
    return update(label, [&](WindowInfo& window) { window.ignore_cursor_events = ignore; });
  }

  // The pages here are in a browser the backend cannot script: the script is kept for tests.
  std::expected<void, Error> eval(std::string_view label, std::string script) override {
    return update(label, [&](WindowInfo& window) {
      auto& kept = window.evaluated_scripts;
      if (kept.size() >= kWindowScriptsKept) kept.erase(kept.begin());
      kept.push_back(std::move(script));
    });
  }

  // There is no pointer to follow: nothing moves.
  std::expected<void, Error> begin_move_drag(std::string_view label) override {
    return update(label, [](WindowInfo&) {});
  }

  std::expected<std::vector<Monitor>, Error> monitors() const override { return options_.monitors; }
  std::expected<std::optional<Monitor>, Error> primary_monitor() const override {
    if (options_.monitors.empty()) return std::optional<Monitor>();
    return std::optional<Monitor>(options_.monitors.front());
  }
  std::expected<Position, Error> cursor_position() const override { return options_.cursor; }

  std::expected<WindowInfo, Error> info(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(window_not_found(label));
    return found->second;
  }

  std::vector<std::string> labels() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, _] : windows_) out.push_back(label);
    return out;
  }

  HeadlessEndpoint endpoint() const { return {port_, options_.token}; }

  std::optional<std::string> window_token(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto found = tokens_.find(label);
    if (found == tokens_.end()) return std::nullopt;
    return found->second;
  }

 private:
  double scale_at(Position position, Size size) const {
    if (const auto* monitor = monitor_for_rect(options_.monitors, position, size)) return monitor->scale_factor;
    return options_.monitors.empty() ? 1.0 : options_.monitors.front().scale_factor;
  }

  static Size physical(Size logical, double scale) {
    return {static_cast<std::uint32_t>(std::lround(logical.width * scale)),
            static_cast<std::uint32_t>(std::lround(logical.height * scale))};
  }

  // The minimum size holds as the window system would hold it.
  static Size clamp_to_min(const WindowInfo& window, Size size) {
    if (!window.attributes.min_size) return size;
    const auto min = physical(*window.attributes.min_size, window.scale_factor);
    return {std::max(size.width, min.width), std::max(size.height, min.height)};
  }

  WindowInfo* find(std::string_view label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : &found->second;
  }

  // A page joins the window its token was handed to, and only that one.
  std::expected<std::string, JoinRefusal> join(std::string_view token, std::optional<std::string_view> label) const {
    std::lock_guard lock(mutex_);
    const std::string* owner = nullptr;
    for (const auto& [window, secret] : tokens_)
      if (same_secret(token, secret)) owner = &window;
    if (!owner) return std::unexpected(JoinRefusal::forbidden);
    if (label && !windows_.contains(*label)) return std::unexpected(JoinRefusal::not_found);
    if (label && *label != *owner) return std::unexpected(JoinRefusal::forbidden);
    return *owner;
  }

  template <class F>
  std::expected<void, Error> update(std::string_view label, F&& change) {
    std::lock_guard lock(mutex_);
    auto* window = find(label);
    if (!window) return std::unexpected(window_not_found(label));
    change(*window);
    return {};
  }

  void announce(const std::string& line) {
    if (options_.announce) {
      options_.announce(line);
    } else {
      std::fputs((line + "\n").c_str(), stdout);
      std::fflush(stdout);
    }
  }

  HeadlessOptions options_;
  HttpServer server_;
  MainLoop loop_;
  VirtualDesktop desktop_{[this](std::function<void()> job) { return loop_.post(std::move(job)); },
                         options_.dialog_answers_file};
  BackendEvents* events_ = nullptr;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, WindowInfo, std::less<>> windows_;
  std::map<std::string, std::string, std::less<>> tokens_;  // label -> the token its pages join with
  std::set<std::string> announced_windows_;                 // tokens already printed
  bool announced_ = false;
};

}  // namespace

HeadlessOptions headless_options_from_env() {
  HeadlessOptions options;
  if (const char* text = std::getenv("BREVANTO_BRIDGE_PORT"); text && *text) {
    std::uint16_t port = 0;
    const char* end = text + std::char_traits<char>::length(text);
    auto [ptr, ec] = std::from_chars(text, end, port);
    if (ec == std::errc() && ptr == end) options.port = port;
    else base::log::warn("host", "invalid_bridge_port", {{"value", text}});
  }
  if (const char* file = std::getenv("BREVANTO_TEST_DIALOG_ANSWERS"); file && *file) options.dialog_answers_file = file;
  return options;
}

std::unique_ptr<WindowBackend> make_headless_backend(std::shared_ptr<const AssetSource> assets,
                                                     HeadlessOptions options) {
  if (options.token.empty()) options.token = random_token();
  return std::make_unique<HeadlessBackend>(std::move(assets), std::move(options));
}

std::optional<std::string> headless_window_token(const WindowBackend& backend, std::string_view label) {
  if (const auto* headless = dynamic_cast<const HeadlessBackend*>(&backend)) return headless->window_token(label);
  return std::nullopt;
}

VirtualDesktop* virtual_desktop(const WindowBackend& backend) {
  if (const auto* headless = dynamic_cast<const HeadlessBackend*>(&backend))
    return &static_cast<VirtualDesktop&>(const_cast<HeadlessBackend*>(headless)->services());
  return nullptr;
}

std::optional<HeadlessEndpoint> headless_endpoint(const WindowBackend& backend) {
  if (const auto* headless = dynamic_cast<const HeadlessBackend*>(&backend)) return headless->endpoint();
  return std::nullopt;
}

}  // namespace host
