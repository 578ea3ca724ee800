#include "host/assets.hpp"


namespace host {

EmbeddedAssetSource::EmbeddedAssetSource(std::span<const EmbeddedAsset> table) {
  for (const auto& asset : table) by_path_.emplace(asset.path, &asset);
}

std::optional<Asset> EmbeddedAssetSource::get(std::string_view path) const {
  auto found = by_path_.find(path);
  if (found == by_path_.end()) return std::nullopt;
  const auto& asset = *found->second;
  return Asset{asset.mime, {asset.data, asset.size}};
}

}  // namespace host
