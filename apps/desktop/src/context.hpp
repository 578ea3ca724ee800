#pragma once
// The built-in application context: product name, this build's release channel identifier and
// version, the permission tables and the embedded front end.
#include <host/context.hpp>

#include <span>

namespace brevanto {

host::Context generated_context(std::span<const host::EmbeddedAsset> assets);

}  // namespace brevanto
