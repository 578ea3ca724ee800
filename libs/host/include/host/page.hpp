#pragma once
// One loaded front-end page in a window: whatever carries bridge messages to it (a WebSocket of the
// headless transport, a web view of the desktop one). A reload or a new connection is a new Page.
#include <string>

namespace host {

class Page {
 public:
  explicit Page(std::string label) : label_(std::move(label)) {}
  virtual ~Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The label of the window the page belongs to.
  const std::string& label() const { return label_; }

  // Queues one bridge message (JSON text) for the page, keeping the order of calls. Messages for a
  // page that has gone are dropped.
  virtual void send(std::string text) = 0;
  virtual bool is_open() const = 0;

 private:
  std::string label_;
};

}  // namespace host
