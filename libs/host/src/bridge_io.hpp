#pragma once
// The thread that serves the headless bridge's sockets: one per process, shared by every headless
// backend. It lives until the process exits (so sockets, timers and page handles never outlive it) and
// is stopped at exit before the process's static objects go.
#include <boost/asio/io_context.hpp>

namespace host::detail {

// Started on first use.
boost::asio::io_context& bridge_io();

}  // namespace host::detail
