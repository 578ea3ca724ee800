#pragma once
// Events of the application's run, delivered on the main thread to the run-event handler and to
// every plugin's hook.
#include <optional>

namespace host {

struct RunEvent {
  enum class Kind {
    exit_requested,  // someone asked the application to end; a handler may hold it back
    exit,            // the event loop is about to end
  };
  RunEvent(Kind k, std::optional<int> c) : kind(k), code(c) {}

  Kind kind;
  // exit_requested: the code given to exit(), none when the last window closed. exit: the exit code.
  std::optional<int> code;

  // exit_requested only: keep running; the request is dropped.
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

}  // namespace host
