#pragma once
// The application as this executable builds it: its plugins, commands and hooks.
#include <host/app.hpp>

namespace brevanto {

// Every plugin of the app, the database's included: its pool is a private in-memory one that opens no
// connection until asked. Call on a runtime thread (the pool belongs to that runtime).
host::Builder app_builder();

}  // namespace brevanto
