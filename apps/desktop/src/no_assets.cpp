// The asset table when the front end is not part of the build: no files.
#include <host/assets.hpp>

std::span<const host::EmbeddedAsset> host::embedded_assets() { return {}; }
