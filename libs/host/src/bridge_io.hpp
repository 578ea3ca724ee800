#pragma once
// The thread that serves the headless bridge's sockets: one per process, shared by every headless
// backend. It lives until the process exits (so sockets, timers and page handles never outlive it) and
// is stopped at exit before the process's static objects go.
#include <boost/asio/io_context.hpp>

namespace host::detail {

// Started on first use.
boost::asio::io_context& bridge_io();

// Called on the bridge's thread by work that will likely be followed at once by more (a page's message,
// whose answer comes back from the runtime in a few µs): the thread looks for that work a short while
// before it sleeps, instead of being woken for it. Other work (an event on its way to a page) lets the
// thread sleep as soon as nothing is ready.
void expect_follow_up();

}  // namespace host::detail
