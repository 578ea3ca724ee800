#pragma once
// One document loaded in a desktop window's web view. Messages reach it by script evaluation on the
// main thread; the page closes when its document goes (a new load commits, the web process ends, the
// window is destroyed).
#include "desktop_job_queue.hpp"
#include "host/page.hpp"

#include <atomic>
#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace host {

class DesktopPage : public Page, public std::enable_shared_from_this<DesktopPage> {
 public:
  DesktopPage(std::string label, std::shared_ptr<DesktopJobQueue> jobs, WebKitWebView* view)
      : Page(std::move(label)), jobs_(std::move(jobs)), view_(view) {}

  // Always through the job queue, even on the main thread, so that messages keep the order of calls.
  void send(std::string text) override;
  bool is_open() const override { return open_; }
  // Main thread only.
  void close() { open_ = false; }

 private:
  std::shared_ptr<DesktopJobQueue> jobs_;
  WebKitWebView* view_;  // valid while open_; both change only on the main thread
  std::atomic<bool> open_{true};
};

// The script that hands one message (JSON text) to the page's bridge.
std::string delivery_script(std::string_view text);

}  // namespace host
