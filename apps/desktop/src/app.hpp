#pragma once
// The application as this executable builds it: its plugins, commands and hooks.
#include <host/app.hpp>

namespace brevanto {

host::Builder app_builder();

}  // namespace brevanto
